#pragma once
// The packaged program's self-check: what a package can break, exercised without a game, OBS, the
// backend or the network. Writes its report only when every check passed.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/instance_lock.h"
#include "core/json_text.h"

namespace lumarest {

class CredentialStore;

inline constexpr const char* RENDERER_WRITE_ALLOWED_TEXT = "renderer write allowed";
inline constexpr const char* SECOND_INSTANCE_ACCEPTED_TEXT = "second instance accepted";
inline constexpr const char* TITLE_WITHOUT_VERSION_TEXT = "operator window must identify the running program version";
inline constexpr const char* SELF_CHECK_ACCOUNT_PREFIX = "graphics-selfcheck-";
// The design that the self-check installs into its own storage root as the cached one.
inline constexpr const char* CACHED_DESIGN_REVISION = "20261007.1";
inline constexpr long long CACHED_DESIGN_SERIAL = 1;

// An overlay server started on a design folder: its page address, and how to close it.
struct ServedDesign {
    std::string url;
    std::function<void()> close;
};

// What the checks run on; each part left empty is the packaged program's own.
struct SelfCheckParts {
    std::filesystem::path assets;                        // the packaged built-in design folder
    std::shared_ptr<const CredentialStore> credentials;  // this computer's credential store
    // An overlay server with its default revision and the core files.
    std::function<ServedDesign(const std::filesystem::path& assets)> serve;
    std::function<InstanceLock(const std::filesystem::path& folder)> acquire;  // acquire_instance
    std::filesystem::path temporary;  // where the temporary folders go: the system's folder
};

// Runs every check in order on the window thread (a QApplication must exist) and writes the report
// to `output`. Fails with the first failing check's error; its temporary folders, the window and
// the coordinator are gone afterwards in every case.
void check(const std::filesystem::path& output, SelfCheckParts parts = {});

// The report's text: one line, ", " and ": ", non-ASCII escaped, no line break at the end.
std::string self_check_report(const json& operator_route);

}  // namespace lumarest
