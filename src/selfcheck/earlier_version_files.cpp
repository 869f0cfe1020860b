/*
 * Seeds a storage root with three fixture files and later confirms that a start kept two of them.
 * The write must come first, on the same root; the check reads only "game.json" and
 * "obs-source.json".
 */
#include "selfcheck/earlier_version_files.h"

#include "core/errors.h"
#include "core/files.h"

namespace lumarest {

void write_earlier_version_files(const std::filesystem::path& root) {
    replace_file(root / "game.json", EARLIER_GAME_TEXT);
    replace_file(root / "obs-source.json", EARLIER_OBS_SOURCE_TEXT);
    write_json_file(root / "control-config.json", json{{"camera", EARLIER_CAMERA}, {"microphone", EARLIER_MICROPHONE}},
                    JsonStyle::spaced_raw());
}

void check_earlier_version_files(const std::filesystem::path& root) {
    if (read_file(root / "game.json") != EARLIER_GAME_TEXT) throw RuntimeError("");
    // Both sides go through the same canonical form, so a rewrite in another layout still passes.
    if (canonical_json(read_json_file(root / "obs-source.json")) != canonical_json(parse_json(EARLIER_OBS_SOURCE_TEXT)))
        throw RuntimeError("");
}

}  // namespace lumarest
