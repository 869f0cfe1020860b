/*
 * Loads design files into immutable in-memory maps and answers GET requests from them and from the
 * last published state. `Shared::respond` finds the revision in the request path; the active
 * revision only decides what `url` hands out, so a page opened on an earlier one still gets its
 * files after a switch. The listener's callback holds `Shared`, not the server object. The
 * constructor fills in the state and the first route before it creates the listener, since
 * requests can arrive from then on.
 */
#include "server/public_server.h"

#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include <QByteArray>
#include <QRandomGenerator>

#include "core/errors.h"
#include "core/files.h"
#include "rules/design_files.h"
#include "rules/placeholder_states.h"
#include "server/request_head.h"

namespace lumarest {

namespace {

constexpr std::size_t CAPABILITY_BYTES = 24;

using Files = std::map<std::string, std::shared_ptr<const std::string>, std::less<>>;

// The 24 random bytes become 32 Base64 characters without padding (24 / 3 * 4). The URL alphabet
// has no '/', so the result stays a single path segment, as `respond` expects.
std::string make_capability() {
    QByteArray bytes(static_cast<qsizetype>(CAPABILITY_BYTES), Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString();
}

std::set<std::string> name_set(const std::optional<std::vector<std::string>>& names) {
    std::set<std::string> set;
    if (names)
        set.insert(names->begin(), names->end());
    else
        for (std::string_view name : CORE) set.emplace(name);
    // A caller's list must hold all of CORE, and beyond that only asset names pass. This is
    // settled before `read_design` turns the names into paths.
    const bool complete =
        std::all_of(CORE.begin(), CORE.end(), [&](std::string_view name) { return set.contains(std::string(name)); });
    const bool admitted = std::all_of(
        set.begin(), set.end(), [](const std::string& name) { return is_core_name(name) || is_asset_name(name); });
    if (!complete || !admitted) throw ValueError("Недопустимый состав оформления");
    return set;
}

Files read_design(const std::filesystem::path& directory, const std::set<std::string>& names) {
    Files files;
    std::uintmax_t total = 0;
    const auto add = [&total](std::uintmax_t size) {
        total += size;
        if (total > MAX_EXPANDED) throw ValueError("Оформление слишком большое");
    };
    for (const std::string& name : names) {
        const std::filesystem::path path = directory / path_from_utf8(name);
        const std::uintmax_t size = std::filesystem::file_size(path);
        // Counted before the read, so a file whose size breaks the limit is never loaded. A file
        // measured at 10 bytes that then yields 12 adds 10 here and 2 below.
        add(size);
        std::string content = read_file(path);
        // A file that grew since its size was taken still counts whole.
        if (content.size() > size) add(content.size() - size);
        files.emplace(name, std::make_shared<const std::string>(std::move(content)));
    }
    return files;
}

// Compares contents, as each registration makes new strings behind new pointers. Both maps are
// sorted by name, so equal sets line up pair by pair; maps of different length compare unequal.
bool same_files(const Files& a, const Files& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const auto& x, const auto& y) { return x.first == y.first && *x.second == *y.second; });
}

}  // namespace

struct PublicServer::Shared {
    std::string capability;

    std::mutex mutex;
    std::map<std::string, std::shared_ptr<const Files>, std::less<>> routes;
    std::string revision;
    std::atomic<bool> loaded = false;
    bool listening = false;

    // A published state and its text as served, written once when it is published.
    struct Snapshot {
        std::shared_ptr<const json> state;
        std::shared_ptr<const std::string> text;
    };
    mutable std::mutex state_mutex;
    Snapshot published;

    Snapshot snapshot() const {
        std::lock_guard lock(state_mutex);
        return published;
    }
    void replace(json state) {
        // Written before `state` is moved from and before the lock is taken, so a failure here
        // leaves `published` untouched.
        auto text = std::make_shared<const std::string>(write_json(state, JsonStyle::spaced_raw()));
        Snapshot next{std::make_shared<const json>(std::move(state)), std::move(text)};
        std::lock_guard lock(state_mutex);
        // `next` now holds the old snapshot. Being declared before the lock, it is destroyed after
        // the unlock, so readers don't wait while an old state is freed.
        std::swap(published, next);
    }

    ServerReply respond(std::string_view method, std::string_view target) {
        if (method == "POST") return ServerReply::empty_json(405);
        if (method != "GET") return ServerReply::refusal(501);
        const std::string_view path = request_path(target);
        // The size test comes first and keeps both index accesses in range. With the capability
        // CAP, "/CAP/bundled/index.html" leaves "bundled/index.html" as `rest`, which splits into
        // the revision "bundled" and the name "index.html".
        if (path.size() < capability.size() + 2 || path[0] != '/' || path.substr(1, capability.size()) != capability ||
            path[capability.size() + 1] != '/')
            return ServerReply::empty_json(403);
        const std::string_view rest = path.substr(capability.size() + 2);
        const std::size_t slash = rest.find('/');
        const std::string_view revision_part = rest.substr(0, slash);
        const std::string_view name = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);

        std::shared_ptr<const std::string> body;
        {
            std::lock_guard lock(mutex);
            const auto route = routes.find(revision_part);
            if (route == routes.end()) return ServerReply::empty_json(404);
            if (name != "state") {
                const auto file = route->second->find(name);
                if (file == route->second->end()) return ServerReply::empty_json(404);
                // Set only when a file is found; reading "state" leaves it alone, so polling the
                // state does not block `activate_before_load`.
                loaded = true;
                body = file->second;
            }
        }
        // `body` is null here only for "state". `mutex` is already released, so it is never held
        // together with `state_mutex`.
        if (!body) return ServerReply::json_text(200, snapshot().text);
        return {200, false, mime_type(name).value_or("application/octet-stream"), std::move(body)};
    }
};

PublicServer::PublicServer(const std::filesystem::path& directory, const std::string& revision,
                           const std::optional<std::vector<std::string>>& names, const ServerLimits& limits)
    : capability_(make_capability()), shared_(std::make_shared<Shared>()) {
    shared_->capability = capability_;
    shared_->replace(start_placeholder_state());
    shared_->revision = revision;
    register_design(directory, revision, names);
    listener_ = std::make_unique<HttpListener>(
        [shared = shared_](const RequestHead& head) { return shared->respond(head.method, head.target); }, limits);
    port_ = listener_->port();
    std::lock_guard lock(shared_->mutex);
    shared_->listening = true;
}

PublicServer::~PublicServer() {
    close();
}

std::string PublicServer::url_for(std::string_view revision) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + capability_ + "/" + std::string(revision) +
           "/index.html?cardsOnly=1";
}

std::string PublicServer::url() const {
    std::string revision;
    {
        std::lock_guard lock(shared_->mutex);
        revision = shared_->revision;
    }
    return url_for(revision);
}

std::optional<std::string> PublicServer::register_design(const std::filesystem::path& directory,
                                                         const std::string& revision,
                                                         const std::optional<std::vector<std::string>>& names) {
    auto files = std::make_shared<const Files>(read_design(directory, name_set(names)));
    std::lock_guard lock(shared_->mutex);
    const auto existing = shared_->routes.find(revision);
    // The limit concerns new revisions only: with 8 routes taken a ninth name throws, while one of
    // the eight given again goes on to the content comparison.
    if (existing == shared_->routes.end() && shared_->routes.size() >= MAX_REVISIONS)
        throw RuntimeError("Для следующего оформления перезапустите программу в паузе; скачивать её заново не нужно");
    if (existing != shared_->routes.end() && !same_files(*existing->second, *files))
        throw RuntimeError("Открытая версия оформления уже существует");
    if (existing == shared_->routes.end()) shared_->routes.emplace(revision, std::move(files));
    // During construction `port_` is still 0, so there is no address to return yet.
    if (!shared_->listening) return std::nullopt;
    return url_for(revision);
}

void PublicServer::activate(const std::string& revision) {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->routes.contains(revision)) throw RuntimeError("Оформление не подготовлено");
    shared_->revision = revision;
}

bool PublicServer::activate_before_load(const std::string& revision, const std::function<void()>& commit) {
    if (shared_->loaded) return false;
    commit();
    std::lock_guard lock(shared_->mutex);
    shared_->revision = revision;
    return true;
}

void PublicServer::publish(json state) {
    shared_->replace(std::move(state));
}

std::shared_ptr<const json> PublicServer::state() const {
    return shared_->snapshot().state;
}

bool PublicServer::loaded() const {
    return shared_->loaded.load();
}

void PublicServer::close() {
    if (listener_) listener_->close();
}

ServerReply PublicServer::respond(std::string_view method, std::string_view target) {
    return shared_->respond(method, target);
}

}  // namespace lumarest
