#include "control/control_files.h"

#include <optional>

#include <gtest/gtest.h>

#include "core/files.h"
#include "support/file_replacements.h"
#include "support/temp_dir.h"

namespace lumarest {
namespace {

// A record whose text these files last wrote to the same file is not written again; files opened
// afresh write their first record even when the file already holds it, so whatever was on disk
// before the restart is forced to the disk anew. The memory is per file.
TEST(ControlFiles, ASaveWritesOnlyATextThatDiffersFromTheLastWriteOfTheSameFile) {
    testing::TempDir root;
    const json first = {{"scene", "Игра «Финал»"}, {"camera", "Камера стола"}, {"microphone", "Микрофон судьи"}};
    json second = first;
    second["camera"] = "Другая камера";
    struct Step {
        bool restart;
        const char* file;
        const json& record;
        int writes;
    };
    const Step steps[] = {
        {false, ControlFiles::CONFIG_FILE, first, 1},   // a new file
        {false, ControlFiles::CONFIG_FILE, first, 0},   // the same text
        {false, ControlFiles::CONFIG_FILE, second, 1},  // a change
        {false, ControlFiles::CONFIG_FILE, first, 1},   // and back
        {false, ControlFiles::JOURNAL_FILE, first, 1},  // the same text to the other file
        {true, ControlFiles::CONFIG_FILE, first, 1},    // the first save after a restart
        {false, ControlFiles::CONFIG_FILE, first, 0},   // then the same text again
        {false, ControlFiles::JOURNAL_FILE, first, 1},  // the other file after the restart
    };
    std::optional<ControlFiles> files(std::in_place, root.path());
    int index = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(index++);
        if (step.restart) files.emplace(root.path());
        testing::FileReplacements replaced(root.path());
        if (std::string(step.file) == ControlFiles::JOURNAL_FILE)
            files->save_journal(step.record);
        else
            files->save_config(step.record);
        EXPECT_EQ(replaced.of(step.file), step.writes);
        EXPECT_EQ(read_file(root / step.file), write_json(step.record, JsonStyle::spaced_raw()));
    }
}

}  // namespace
}  // namespace lumarest
