/*
 * Carries out the pairing exchange with the backend and keeps what it yields. step obtains a code,
 * polls with the ids that came with it and, once approved, passes the token to the store and the
 * transport and the club or game to the configuration. connection_path builds its endpoint from
 * that token and configuration, and unpair takes both out of use. The held code and configuration
 * have no lock, so calls must come from one thread.
 */
#include "game/pairing.h"

#include "core/errors.h"
#include "core/files.h"
#include "core/json_values.h"
#include "game/backend_transport.h"
#include "game/connection_reader.h"

namespace lumarest {

namespace {

constexpr const char* CONFIG_FILE = "game.json";
constexpr const char* CODE_PREFIX = "Код подключения: ";
constexpr const char* CLUB_PAIRED = "Клуб подключён. Ожидаем игру";

// The identifier as one path segment: characters other than the unreserved ones are
// percent-encoded, so no identifier can reach another path of the backend.
std::string path_segment(const json& identifier) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string segment;
    // The bytes must be unsigned: a negative char shifted right would index before the hex table.
    // "a/b" becomes "a%2Fb".
    for (unsigned char c : text_form(identifier)) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            segment += char(c);
        } else {
            segment += '%';
            segment += hex[c >> 4];
            segment += hex[c & 15];
        }
    }
    return segment;
}

}  // namespace

Pairing::Pairing(std::filesystem::path root, std::shared_ptr<BackendTransport> transport, CredentialStore credentials)
    : root_(std::move(root)), transport_(std::move(transport)), credentials_(std::move(credentials)) {
    const auto path = root_ / CONFIG_FILE;
    config_ = std::filesystem::exists(path) ? read_json_file(path) : json::object();
}

std::optional<std::string> Pairing::connection_path() const {
    const json& club = member(config_, "clubId");
    const json& game = member(config_, "gameId");
    if (!transport_->token() || !(truthy(club) || truthy(game))) return std::nullopt;
    return truthy(club) ? "/v1/broadcast/clubs/" + path_segment(club) + "/connection-state"
                        : "/v1/broadcast/games/" + path_segment(game) + "/connection-state";
}

void Pairing::step(const Interrupted& interrupted, const Say& say) {
    const auto code_text = [this] { return CODE_PREFIX + text_form(member(*code_, "code")); };
    // A held code is reused over many steps, so the operator sees the same one until it is
    // approved or forgotten.
    if (!code_) {
        json answer = transport_->request("/v1/broadcast/pairings", json::object(), false);
        if (interrupted()) return;
        const json& code = member(answer, "code");
        // Checked before the answer is kept, so a held code always has the two values that polling
        // needs.
        if (!(code.is_string() || is_number(code)) || member(answer, "pairingId").is_null() ||
            member(answer, "pollToken").is_null())
            throw ValueError("pairing_answer_incomplete");
        code_ = std::move(answer);
        say(code_text());
    }
    const json request = {{"pairingId", member(*code_, "pairingId")}, {"pollToken", member(*code_, "pollToken")}};
    const json answer = transport_->request("/v1/broadcast/pairings/poll", request, false);
    // Leaving here keeps an approval that arrives after stop or re-pair from being stored.
    if (interrupted()) return;
    if (!truthy(member(answer, "approved"))) {
        say(code_text());
        return;
    }
    const json& token = member(answer, "deviceToken");
    if (!token.is_string() || token.get_ref<const std::string&>().empty())
        throw ValueError("pairing_answer_incomplete");
    json paired = json::object();
    // Refers into `answer`, so it can still be read for the closing message after `paired` has
    // been moved away.
    const json& club = member(answer, "clubId");
    if (truthy(club))
        paired["clubId"] = club;
    else if (truthy(member(answer, "gameId")))
        paired["gameId"] = member(answer, "gameId");
    else
        throw ValueError("pairing_answer_incomplete");

    // Everything that can be incomplete has been checked by now. The store comes first: if saving
    // throws, the transport and configuration are still untouched.
    credentials_.save_token(GRAPHICS_ACCOUNT, token.get<std::string>());
    transport_->set_token(token.get<std::string>());
    config_ = std::move(paired);
    replace_root_file(root_ / CONFIG_FILE, write_json(config_, JsonStyle::spaced_ascii()));
    // The held code stays: it is not used again while the device stays paired.
    say(truthy(club) ? CLUB_PAIRED : GAME_CONNECTED);
}

void Pairing::forget_code() {
    code_.reset();
}

void Pairing::unpair() {
    // Without a token connection_path gives none, even if the file below cannot be rewritten.
    transport_->set_token(std::nullopt);
    config_ = json::object();
    code_.reset();
    try {
        replace_root_file(root_ / CONFIG_FILE, "{}");
    } catch (const std::exception&) {
        // Unpaired in memory either way; the next approval writes the file again.
    }
}

}  // namespace lumarest
