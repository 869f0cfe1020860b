// A platform without a credential store the program knows: every token operation refuses.
#include "credentials/credential_store.h"

namespace lumarest {

std::unique_ptr<CredentialBackend> make_platform_backend() {
    return nullptr;
}

}  // namespace lumarest
