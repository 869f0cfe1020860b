/*
 * Plants files with write_earlier_version_files on a storage root and asks
 * check_earlier_version_files whether they still count as kept. One test lets a coordinator start
 * on that root and shut down in between; the other changes a single file by hand per case. The
 * check answers by exception: none when the files are kept, RuntimeError for changed content,
 * filesystem_error for an empty folder.
 */
#include "selfcheck/earlier_version_files.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/files.h"
#include "selfcheck/offline_app.h"

namespace lumarest {
namespace {

using testing::OfflineApp;

TEST(EarlierVersionFiles, SurviveTheStartAndShutdownOfTheCoordinator) {
    OfflineApp offline([](const std::filesystem::path& root) { write_earlier_version_files(root); });
    // Shut down before anything is read, so what the shutdown itself writes is judged too.
    offline.app->shutdown();
    EXPECT_NO_THROW(check_earlier_version_files(offline.root));
    EXPECT_EQ(read_file(offline.root / "game.json"), EARLIER_GAME_TEXT);
    const json config = read_json_file(offline.root / "control-config.json");
    EXPECT_EQ(config.value("camera", ""), EARLIER_CAMERA);
    EXPECT_EQ(config.value("microphone", ""), EARLIER_MICROPHONE);
}

struct Change {
    const char* name;
    const char* file;
    const char* text;
    bool kept;
};

// The first row changes spacing, key order and the escape of the dash but parses to the same
// value, so it passes; one added space is enough to fail game.json.
const Change CHANGES[] = {
    {"the OBS identity written back in another form", "obs-source.json",
     "{\n  \"owner\": \"upgrade-fixture-owner\",\n  \"inputName\": \"Ravelto \\u2014 old fixture\"\n}", true},
    {"the OBS identity with another owner", "obs-source.json",
     R"({"inputName":"Ravelto — old fixture","owner":"someone else"})", false},
    {"the game file written back with spaces", "game.json", R"({"gameId": "self-check-upgrade-fixture"})", false},
    {"the game file replaced", "game.json", R"({"gameId":"another"})", false},
};

TEST(EarlierVersionFiles, GameFileMustKeepItsTextAndTheObsIdentityItsValue) {
    for (const Change& change : CHANGES) {
        SCOPED_TRACE(change.name);
        // A new root for each row, so exactly one file differs from what was written.
        testing::TempDir root;
        write_earlier_version_files(root.path());
        replace_file(root / change.file, change.text);
        if (change.kept) {
            EXPECT_NO_THROW(check_earlier_version_files(root.path()));
        } else {
            EXPECT_THROW(check_earlier_version_files(root.path()), RuntimeError);
        }
    }
    testing::TempDir empty;
    EXPECT_THROW(check_earlier_version_files(empty.path()), std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace lumarest
