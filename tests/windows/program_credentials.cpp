// program_credentials.exe save|count
// The program's own secrets in the current user's Credential Manager: `save` stores a device token
// and an OBS password the way the program does, `count` prints how many of the two are stored. The
// installer tests see with it what an uninstall removes.

#include <cstdio>
#include <string_view>

#include "credentials/credential_store.h"
#include "credentials/obs_password_store.h"
#include "game/pairing.h"

int main(int argc, char** argv) {
    using namespace lumarest;
    const std::string_view action = argc == 2 ? argv[1] : "";
    if (action != "save" && action != "count") {
        std::fprintf(stderr, "usage: program_credentials save|count\n");
        return 2;
    }
    const CredentialStore store = platform_credential_store();
    if (action == "save") {
        store.save_token(GRAPHICS_ACCOUNT, "device-token");
        obs_password_store::save_password("obs-password", store);
        return 0;
    }
    const bool token = store.read_token(GRAPHICS_ACCOUNT).has_value();
    const bool password = !obs_password_store::read_saved_password(store).empty();
    std::printf("%d\n", int(token) + int(password));
    return 0;
}
