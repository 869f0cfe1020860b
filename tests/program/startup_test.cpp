#include "program/startup.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <poll.h>

#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <QProcess>

#include <gtest/gtest.h>

#include "app/application_root.h"
#include "app/builtin_design.h"
#include "app/instance_lock.h"
#include "core/errors.h"
#include "core/files.h"
#include "credentials/credential_store.h"
#include "program/command_line.h"
#include "program/display_check.h"
#include "support/eventually.h"
#include "support/fake_credential_backend.h"
#include "support/local_port.h"
#include "support/temp_dir.h"

extern char** environ;

namespace lumarest {
namespace {

TEST(Startup, CommandLines) {
    const struct {
        std::vector<std::filesystem::path> arguments;
        bool self_check;
    } cases[] = {
        {{"--self-check", "out/report.json"}, true},
        {{"--self-check"}, false},
        {{"--self-check", "a", "b"}, false},
        {{"--selfcheck", "a"}, false},
        {{"a", "--self-check"}, false},
        {{}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_self_check(c.arguments), c.self_check);
}

TEST(Startup, FailureFileName) {
    EXPECT_EQ(failure_file_for("out/report.json"), std::filesystem::path("out/report.error.txt"));
    EXPECT_EQ(failure_file_for("out/report"), std::filesystem::path("out/report.error.txt"));
    EXPECT_EQ(failure_file_for("out.d/report.tar.gz"), std::filesystem::path("out.d/report.tar.error.txt"));
}

TEST(Startup, DialogTextByKind) {
    EXPECT_EQ(startup_error_text(std::make_exception_ptr(RuntimeError("unsupported_credential_platform"))),
              "unsupported_credential_platform");
    EXPECT_EQ(startup_error_text(std::make_exception_ptr(ValueError("bad"))), STARTUP_FAILED_TEXT);
    EXPECT_EQ(startup_error_text(std::make_exception_ptr(std::filesystem::filesystem_error("x", std::error_code()))),
              STARTUP_FAILED_TEXT);
}

// The program's own bytes reach the self-check: no decoding on the way.
TEST(Startup, CommandLineArgumentsAreTheBytesGiven) {
    char program[] = "lumarest";
    char flag[] = "--self-check";
    char path[] = "D/h\xff.json";
    char* argv[] = {program, flag, path, nullptr};
    const auto arguments = command_line_arguments(3, argv);
    ASSERT_EQ(arguments.size(), 2u);
    EXPECT_EQ(arguments[1].native(), std::string("D/h\xff.json"));
    EXPECT_TRUE(is_self_check(arguments));
}

TEST(Startup, FailedSelfCheckWritesTheFailureFileAndStatusOne) {
    // The self-check uses the packaged design folder only, which a test program has not beside it.
    testing::TempDir dir;
    EXPECT_EQ(run_self_check(dir / "report.json"), 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "report.json"));
    const std::string text = read_file(dir / "report.error.txt");
    EXPECT_NE(text.find("kind: std::filesystem::__cxx11::filesystem_error"), std::string::npos) << text;
    EXPECT_NE(text.find("message: "), std::string::npos) << text;
    EXPECT_NE(text.find("share/lumarest/renderer/"), std::string::npos) << text;
    EXPECT_NE(text.find("call chain: "), std::string::npos) << text;
}

// Files of the names the outcome files once used as their temporary files: neither is opened.
TEST(Startup, TheFailureFileLeavesFilesAndLinksBesideItAlone) {
    testing::TempDir dir;
    replace_file(dir / "report.tmp", "user's");
    replace_file(dir / "victim.txt", "victim");
    std::filesystem::create_symlink("victim.txt", dir / "report.error.tmp");
    EXPECT_EQ(run_self_check(dir / "report.json"), 1);
    EXPECT_EQ(read_file(dir / "report.tmp"), "user's");
    EXPECT_EQ(read_file(dir / "victim.txt"), "victim");
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "report.error.tmp"));
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "report.error.txt"));
    EXPECT_NE(read_file(dir / "report.error.txt").find("call chain: "), std::string::npos);
}

TEST(Startup, NestedCausesAreDescribed) {
    std::exception_ptr error;
    try {
        try {
            throw ValueError("inner");
        } catch (...) {
            std::throw_with_nested(RuntimeError("outer"));
        }
    } catch (...) {
        error = std::current_exception();
    }
    const auto text = describe_failure(error);
    EXPECT_NE(text.find("message: outer"), std::string::npos);
    EXPECT_NE(text.find("caused by: lumarest::ValueError\nmessage: inner"), std::string::npos) << text;
}

TEST(Startup, UnwritableRootShowsTheGenericText) {
    testing::TempDir dir;
    replace_file(dir / "file", "not a folder");
    std::vector<std::string> shown;
    run_operator_window(
        dir / "file" / "root", [&] { return dir / "assets"; },
        [&](const std::string& title, const std::string& text) {
            shown = {title, text};
        });
    EXPECT_EQ(shown, (std::vector<std::string>{STARTUP_DIALOG_TITLE, STARTUP_FAILED_TEXT}));
}

// An installed program whose built-in design is gone says so in the start-up dialog.
TEST(Startup, MissingBuiltInDesignShowsTheGenericText) {
    testing::TempDir dir;
    std::vector<std::string> shown;
    run_operator_window(
        dir / "root", [&] { return builtin_design_folder(dir / "bin", PLATFORM_LINUX, std::nullopt); },
        [&](const std::string& title, const std::string& text) {
            shown = {title, text};
        });
    EXPECT_EQ(shown, (std::vector<std::string>{STARTUP_DIALOG_TITLE, STARTUP_FAILED_TEXT}));
}

// A self-check leaves one outcome in its folder: the report or the failure file, never both. An
// earlier outcome that is a link goes as a link; what it points to stays.
TEST(Startup, SelfCheckLeavesOneOutcome) {
    const struct {
        bool passes;
        bool earlier_is_link;
    } cases[] = {{true, false}, {true, true}, {false, false}, {false, true}};
    for (const auto& c : cases) {
        testing::TempDir dir;
        const auto output = dir / "out" / "report.json";
        const auto failure = failure_file_for(output);
        std::filesystem::create_directories(dir / "out");
        std::filesystem::create_directories(dir / "temporary");
        const auto earlier = c.passes ? failure : output;
        replace_file(dir / "victim.txt", "kept");
        if (c.earlier_is_link)
            std::filesystem::create_symlink(dir / "victim.txt", earlier);
        else
            replace_file(earlier, "earlier outcome");

        SelfCheckParts parts;
        parts.temporary = dir / "temporary";
        parts.credentials = std::make_shared<CredentialStore>(
            std::make_shared<testing::FakeCredentialBackend>(CredentialBackend::Kind::keychain));
        // The source tree's design passes; a folder without one fails at once.
        parts.assets = c.passes ? std::filesystem::path(LUMAREST_SOURCE_ROOT) / "server/public/club/broadcast-renderer"
                                : dir / "no-design";
        const std::string label = std::string(c.passes ? "passing" : "failing") + (c.earlier_is_link ? ", link" : "");

        EXPECT_EQ(run_self_check(output, parts), c.passes ? 0 : 1) << label;
        EXPECT_EQ(std::filesystem::exists(output), c.passes) << label;
        EXPECT_EQ(std::filesystem::exists(failure), !c.passes) << label;
        EXPECT_FALSE(std::filesystem::is_symlink(earlier)) << label;
        EXPECT_EQ(read_file(dir / "victim.txt"), "kept") << label;
    }
}

// Runs the built program with `arguments` (bytes as given) in the test's environment without
// `unset` and with `set`, its stderr into `errors`; the wait status, or -1 when it still ran after
// a minute (then it is killed).
int run_lumarest(const std::vector<std::string>& arguments, const std::vector<std::string>& unset,
                 const std::map<std::string, std::string>& set, const std::filesystem::path& errors) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        if (std::find(unset.begin(), unset.end(), name) == unset.end() && !set.count(name)) environment.push_back(text);
    }
    for (const auto& [name, value] : set) environment.push_back(name + "=" + value);
    std::vector<std::string> command{LUMAREST_EXECUTABLE};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const auto pointers = [](std::vector<std::string>& texts) {
        std::vector<char*> out;
        for (auto& text : texts) out.push_back(text.data());
        out.push_back(nullptr);
        return out;
    };
    auto argv = pointers(command);
    auto envp = pointers(environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    const bool ended =
        testing::eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(60));
    if (ended) return status;
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

// An X display that nothing serves: TCP on loopback, which no X server of the suite listens on
// (Xvfb runs with -nolisten tcp), at a port below the range that servers bound to port 0 are given.
// A Unix socket display could be taken by another test's Xvfb meanwhile.
std::string unserved_x_display() {
    for (int number = 99;; ++number)
        if (!testing::accepts(quint16(6000 + number))) return "127.0.0.1:" + std::to_string(number);
}

// Without a display the program ends with status 1 before Qt could abort: the self-check writes its
// failure file naming the display, a normal start says so on stderr and touches no storage root.
TEST(Startup, NoDisplayEndsWithStatusOneAndSaysSo) {
    const std::vector<std::string> qt_choices{"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "DISPLAY"};
    const std::string nowhere = unserved_x_display();
    const struct {
        std::map<std::string, std::string> set;
        std::string reason;
    } cases[] = {
        {{}, "no usable display: DISPLAY is not set"},
        {{{"DISPLAY", nowhere}}, "no usable display: the X display " + nowhere + " cannot be opened"},
    };
    for (const auto& c : cases) {
        testing::TempDir dir;
        auto set = c.set;
        set["HOME"] = dir.path().string();
        const auto output = dir / "r.json";
        int status = run_lumarest({"--self-check", output.string()}, qt_choices, set, dir / "self-check.err");
        ASSERT_TRUE(WIFEXITED(status)) << c.reason << ": wait status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 1) << c.reason;
        EXPECT_FALSE(std::filesystem::exists(output)) << c.reason;
        const std::string failure = read_file(dir / "r.error.txt");
        EXPECT_NE(failure.find("kind: lumarest::RuntimeError\nmessage: " + c.reason + "\n"), std::string::npos)
            << failure;
        EXPECT_NE(failure.find("call chain: "), std::string::npos) << failure;

        status = run_lumarest({}, qt_choices, set, dir / "window.err");
        ASSERT_TRUE(WIFEXITED(status)) << c.reason << ": wait status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 1) << c.reason;
        EXPECT_EQ(read_file(dir / "window.err"), std::string(NO_DISPLAY_TEXT) + " (" + c.reason + ")\n");
        EXPECT_FALSE(std::filesystem::exists(dir / ".local")) << c.reason;
    }
}

// An X server of the test's own (Xvfb, no other client), stopped by its PID.
class PrivateXServer {
public:
    PrivateXServer() {
        int ready[2];
        if (pipe(ready) != 0) throw std::runtime_error("no pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const char* argv[] = {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "640x480x24", nullptr};
        const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(ready[1]);
        // Xvfb writes its display number once it accepts clients.
        std::string number;
        pollfd wait{ready[0], POLLIN, 0};
        char c = 0;
        while (spawned == 0 && poll(&wait, 1, 30000) == 1 && read(ready[0], &c, 1) == 1 && c != '\n') number += c;
        close(ready[0]);
        if (spawned != 0 || number.empty()) throw std::runtime_error("Xvfb did not start");
        display_ = ":" + number;
    }
    ~PrivateXServer() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = 0;
    std::string display_;
};

int open_sockets() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error).string().starts_with("socket:")) ++count;
    }
    return count;
}

// An X server whose last client leaves resets and drops the connections that arrive meanwhile: had
// the check closed its connection at once, Qt's connection right after could be dropped, and Qt
// aborts then. So the check's connection stays open until Qt has its own.
TEST(Startup, TheDisplayCheckKeepsItsXConnectionUntilQtHasItsOwn) {
    PrivateXServer x;
    std::string display = x.display();
    char program[] = "lumarest", platform[] = "-platform", xcb[] = "xcb", display_option[] = "-display";
    char* argv[] = {program, platform, xcb, display_option, display.data(), nullptr};
    const int before = open_sockets();
    EXPECT_EQ(missing_display(5, argv), std::nullopt);
    EXPECT_EQ(open_sockets(), before + 1) << "the check's X connection was closed before Qt made its own";
    display_check_done();
    EXPECT_EQ(open_sockets(), before);
}

// A path that is not UTF-8 names the file it names: the failure file lands beside it, byte for byte.
TEST(Startup, SelfCheckOutputPathInTheSystemsOwnBytes) {
    testing::TempDir dir;
    const std::string output = (dir / "h").string() + "\xff.json";
    const int status =
        run_lumarest({"--self-check", output}, {}, {{"QT_QPA_PLATFORM", "offscreen"}}, dir / "self-check.err");
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().native());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"h\xff.error.txt", "self-check.err"}));
}

// Whether /proc/locks shows `pid` holding a lock on `file` — a look that takes no lock itself.
bool holds_lock(pid_t pid, const std::filesystem::path& file) {
    struct stat info {};
    if (stat(file.c_str(), &info) != 0) return false;
    std::ifstream locks("/proc/locks");
    std::string line;
    const std::string inode = ":" + std::to_string(info.st_ino) + " ";
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, holder;
        fields >> number >> kind >> mode >> access >> holder;
        if (kind == "FLOCK" && holder == std::to_string(pid) && (line + " ").find(inode) != std::string::npos)
            return true;
    }
    return false;
}

TEST(Startup, SecondCopyShowsAlreadyRunningAndLeavesTheFirstUntouched) {
    testing::TempDir dir;
    QProcess first;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), QString::fromStdString(dir.path().string()));
    environment.remove(QStringLiteral("LOCALAPPDATA"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    first.setProcessEnvironment(environment);
    first.start(QStringLiteral(LUMAREST_EXECUTABLE), {});
    ASSERT_TRUE(first.waitForStarted(30000));
    const auto root = dir / ".local/share/Ravelto/GraphicsOnly";
    ASSERT_TRUE(testing::eventually(
        [&] { return holds_lock(static_cast<pid_t>(first.processId()), root / INSTANCE_LOCK_FILE); },
        std::chrono::seconds(30)));

    std::vector<std::string> shown;
    run_operator_window(
        root, [&] { return dir / "assets"; },
        [&](const std::string& title, const std::string& text) {
            shown = {title, text};
        });
    EXPECT_EQ(shown, (std::vector<std::string>{STARTUP_DIALOG_TITLE, ALREADY_RUNNING_TEXT}));
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_TRUE(holds_lock(static_cast<pid_t>(first.processId()), root / INSTANCE_LOCK_FILE));

    first.kill();
    first.waitForFinished(30000);
}

}  // namespace
}  // namespace lumarest
