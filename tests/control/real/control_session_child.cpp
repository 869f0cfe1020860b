// A program run of the control session for the tests that kill it (SIGKILL) part-way:
//
//   control_session_child night ROOT PORT PASSWORD SCENE CAMERA MICROPHONE
//       prepares, switches automatic mode on and plays a closed night; prints "night" once OBS has
//       confirmed it, then keeps the night going until killed.
//   control_session_child save ROOT
//       saves two different journals in turn, forever; prints "saving" after the first.

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include <QCoreApplication>

#include "control/control_files.h"
#include "control/control_obs.h"
#include "control/control_session.h"
#include "core/files.h"
#include "core/json_values.h"
#include "obs/obs_adapter.h"

using namespace lumarest;

namespace {

json night_state() {
    return json{{"gameId", 5001},
                {"broadcastVersion", 9},
                {"serverNowMs", 1700000000500LL},
                {"acceptedAtMs", 1700000000000LL},
                {"phase", "Night"},
                {"nightMode", "closed"}};
}

// The night as the journal on disk records it: the session records each confirmed value in memory
// first and then writes the file, and the test kills this program as soon as it says "night".
bool night_confirmed(const std::filesystem::path& root) {
    json journal;
    try {
        journal = read_json_file(root / ControlFiles::JOURNAL_FILE);
    } catch (const std::exception&) {
        return false;  // not written yet
    }
    const json& expected = member(journal, "expected");
    return is_true(member(expected, "cover")) && is_true(member(expected, "muted"));
}

int play_night(char** argv) {
    ObsAdapter obs(argv[2], "http://127.0.0.1:41001/cap/");
    obs.connect(std::stoi(argv[3]), argv[4]);
    ControlObs control(obs);
    // Statuses go to the standard error, which the test shows.
    const auto notify = [](const json& status) { std::cerr << write_json(status, JsonStyle::spaced_raw()) << '\n'; };
    auto session = ControlSession::create({.root = argv[2], .adapter = &control, .notify = notify});
    session->command("prepare", json{{"scene", argv[5]}, {"camera", argv[6]}, {"microphone", argv[7]}});
    // A later command would cancel the preparation if it came before the worker took it up.
    while (!session->state().journal) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    session->offer(night_state());
    session->command("auto", json{{"mode", "game"}});
    bool told = false;
    for (;;) {
        session->offer(night_state());
        if (!told && night_confirmed(argv[2])) {
            std::cout << "night" << std::endl;
            told = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

int save_forever(char** argv) {
    const std::filesystem::path root = argv[2];
    ControlFiles files(root);
    const json day{{"muted", false}, {"volume", 1.0}, {"cover", false}, {"program", "Игра"}};
    const json night{{"muted", true}, {"volume", 0.25}, {"cover", true}, {"grayscale", false}, {"program", "Игра"}};
    const json journals[] = {
        json{{"schema", 1}, {"binding", json{{"scene", "Игра"}}}, {"baseline", day}, {"expected", day}},
        json{{"schema", 1}, {"binding", json{{"scene", "Игра «Финал» ночь"}}}, {"baseline", day}, {"expected", night}},
    };
    for (long long i = 0;; ++i) {
        files.save_journal(journals[i % 2]);
        if (i == 0) std::cout << "saving" << std::endl;
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "night" && argc == 8) return play_night(argv);
    if (mode == "save" && argc == 3) return save_forever(argv);
    std::cerr << "usage: control_session_child night ROOT PORT PASSWORD SCENE CAMERA MICROPHONE | save ROOT\n";
    return 2;
}
