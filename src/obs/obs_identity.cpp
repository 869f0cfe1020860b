/*
 * Keeps the source name and owner marker stable between runs by storing them in a file, and makes
 * random ones when there is no file. A stored file that lacks either text raises ValueError before
 * anything is written, so a damaged identity is not silently replaced by one that no longer
 * matches the source in OBS.
 */
#include "obs/obs_identity.h"

#include <QUuid>

#include "core/errors.h"
#include "core/files.h"

namespace lumarest {

namespace {

std::string uuid_hex() {
    return QUuid::createUuid().toString(QUuid::Id128).toStdString();
}

std::string text_of(const json& identity, const char* key) {
    const auto it = identity.is_object() ? identity.find(key) : identity.end();
    if (!identity.is_object() || it == identity.end() || !it->is_string()) throw ValueError("obs_identity_invalid");
    return it->get<std::string>();
}

}  // namespace

ObsIdentity load_obs_identity(const std::filesystem::path& root) {
    const auto path = root / OBS_IDENTITY_FILE;
    ObsIdentity identity;
    if (std::filesystem::exists(path)) {
        const json stored = read_json_file(path);
        identity.inputName = text_of(stored, "inputName");
        identity.owner = text_of(stored, "owner");
    } else {
        // Eight random hex digits keep the visible name short; the owner marker uses all 32.
        identity.inputName = "Ravelto — плашки " + uuid_hex().substr(0, 8);
        identity.owner = uuid_hex();
    }
    json written = json::object();
    written["inputName"] = identity.inputName;
    written["owner"] = identity.owner;
    replace_root_file(path, write_json(written, JsonStyle::spaced_ascii()));
    return identity;
}

}  // namespace lumarest
