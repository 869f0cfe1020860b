/*
 * Keeps a local cache of JPEG pictures named by their SHA-256 digest. request() checks an address,
 * records it as the one current wish and wakes a worker, which downloads, verifies and stores the
 * picture; the digest is returned once the worker has marked it ready. Callers therefore ask again
 * until it appears. The worker holds only the shared state, so it can finish a download after the
 * cache object is gone. standby_fallback() works apart from it, copying a local picture into the
 * same directory on the calling thread.
 */
#include "control/artwork_cache.h"

#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <system_error>

#include <QUrl>

#include "core/ascii.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/sha256.h"
#include "core/url_reference.h"
#include "core/worker_thread.h"

namespace lumarest {

namespace {

constexpr std::string_view JPEG_SIGNATURE = "\xFF\xD8\xFF";

bool is_jpeg(std::string_view bytes) {
    return bytes.starts_with(JPEG_SIGNATURE);
}

// The media type of a Content-Type value: lower-cased, without parameters or surrounding blanks.
std::string media_type(std::string_view content_type) {
    // Without a semicolon find() gives npos and substr() keeps the whole value, so "Image/JPEG;
    // q=1" and "image/jpeg" end up equal.
    std::string_view type = content_type.substr(0, content_type.find(';'));
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
    return ascii_lower(type);
}

// Counts by name alone, so temporary files with another ending do not use up the budget.
int count_pictures(const fs::path& directory) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(directory))
        if (entry.path().filename().native().ends_with(fs::path(".jpg").native())) ++count;
    return count;
}

// A download's temporary file, gone once the download is over, whatever its outcome.
struct TempRemoval {
    fs::path path;
    ~TempRemoval() {
        // The error_code form keeps the destructor from throwing; a file that is already gone is
        // not an error.
        std::error_code ignored;
        fs::remove(path, ignored);
    }
};

}  // namespace

// Returns the digest from a picture address, or none unless the address belongs to the backend.
// The path must match ASSET as a whole, and scheme and authority must equal the backend's, so a
// picture on another host or port is refused.
std::optional<std::string> ArtworkCache::asset_hash(const json& address, std::string_view backend) {
    if (!address.is_string() || backend.empty()) return std::nullopt;
    const UrlParts url = split_url(address.get_ref<const std::string&>());
    const UrlParts origin = split_url(backend);
    static const std::regex pattern{std::string(ASSET)};
    std::smatch match;
    if (!std::regex_match(url.path, match, pattern)) return std::nullopt;
    if (!url.scheme || url.scheme != origin.scheme || !url.authority || url.authority != origin.authority)
        return std::nullopt;
    // With neither query nor fragment allowed, the address carries nothing beyond the path that
    // was matched.
    if (url.query || url.fragment) return std::nullopt;
    // User information is refused even when the backend's own authority contains the same.
    const Authority authority = split_authority(*url.authority);
    if (!authority.valid || authority.user_info) return std::nullopt;
    const bool local =
        equals_ascii_nocase(authority.host, "127.0.0.1") || equals_ascii_nocase(authority.host, "localhost");
    // Plain http is accepted only for a backend on this machine.
    if (*url.scheme != "https" && !(*url.scheme == "http" && local)) return std::nullopt;
    // `match` points into url.path, so the digest is copied out while `url` is alive.
    return match[1].str();
}

struct ArtworkCache::Shared {
    struct Wanted {
        std::string address;
        std::string digest;
    };

    fs::path directory;
    std::string backend;
    Journal journal;
    MonotonicClock clock;
    HttpClientOptions http;

    // Guards wanted, ready, retry and the worker's start and stop; never held across a download or
    // any file access.
    std::mutex mutex;
    // Holds one wish, not a queue: a newer request replaces one that has not been started.
    std::optional<Wanted> wanted;
    std::set<std::string> ready;
    std::map<std::string, double> retry;

    // The worker's loop: choose a job under the mutex, download without it, then record the
    // outcome under it again. A failure is recorded per digest, so it does not delay a different
    // picture.
    void run(const WorkerThread::Events& events) {
        HttpClient client(http);
        for (;;) {
            // Cleared before looking, so a wish recorded after the look wakes the wait below.
            events.wake->clear();
            std::optional<Wanted> job;
            {
                const double now = clock();
                std::lock_guard lock(mutex);
                // close() takes the same mutex, so no new job is chosen once it has stopped the
                // worker.
                if (events.stop.is_set()) return;
                if (wanted && !ready.contains(wanted->digest)) {
                    const auto due = retry.find(wanted->digest);
                    if (due == retry.end() || due->second <= now) job = wanted;
                }
            }
            if (!job) {
                // The timeout matters for retries: nothing sets the wake event when a retry falls
                // due, so the worker has to look again by itself.
                events.wake->wait(std::chrono::duration<double>(LOOK_SECONDS));
                continue;
            }
            bool cached = false;
            try {
                download(client, *job);
                cached = true;
            } catch (const std::exception&) {
                // Every failure (network, answer, content, budget, damaged file, write) is a retry.
            }
            if (cached) {
                std::lock_guard lock(mutex);
                // Recorded under the job's own digest, since `wanted` may have changed during the
                // download.
                ready.insert(job->digest);
            } else {
                // Measured from the end of the attempt, so a slow failure still gets the full
                // pause: one ending at 100 is due at 100 + RETRY_SECONDS.
                const double next = clock() + RETRY_SECONDS;
                std::lock_guard lock(mutex);
                retry[job->digest] = next;
            }
            try {
                journal(cached ? CACHED : UNAVAILABLE, job->digest);
            } catch (...) {
                // The journal is told, not asked: its failure changes nothing here.
            }
        }
    }

    // Makes "{digest}.jpg" a verified picture, or fails with the reason.
    void download(HttpClient& client, const Wanted& job) const {
        const fs::path target = directory / (job.digest + ".jpg");
        const TempRemoval temp{temp_beside(target)};
        // Does not follow links, so a symbolic link at the target, even a dangling one, is seen as
        // existing and then refused as not a regular file.
        const fs::file_status status = fs::symlink_status(target);
        if (fs::exists(status)) {
            // A damaged cached file is never replaced.
            if (!fs::is_regular_file(status) || fs::file_size(target) > std::uintmax_t(LIMIT) ||
                sha256_hex(read_file(target)) != job.digest)
                throw RuntimeError("invalid existing cache");
            return;
        }
        // Checked only for a new picture; those already stored remain usable with a full cache. At
        // BUDGET - 1 files one more is let in.
        if (count_pictures(directory) >= BUDGET) throw RuntimeError("cache budget reached");

        HttpRequest request;
        request.url = QUrl(QString::fromStdString(job.address), QUrl::StrictMode);
        request.headers = {{"Accept", "image/jpeg"}};
        // The deadline is taken from the HTTP options' clock, not from the retry clock, which can
        // be replaced separately.
        request.deadline = http.clock() + TIMEOUT;
        request.max_body = LIMIT;
        const HttpResponse response = client.request(request);
        const auto content_type = response.headers.get("Content-Type");
        if (response.status != 200 || !content_type || media_type(*content_type) != "image/jpeg")
            throw RuntimeError("unexpected public asset response");
        // Only a view into response.body, so the response must stay alive until the file is
        // written.
        const std::string_view body(response.body.constData(), std::size_t(response.body.size()));
        // The digest comes from the address, so bytes that differ from what was asked for never
        // reach the target.
        if (body.size() > std::size_t(LIMIT) || !is_jpeg(body) || sha256_hex(body) != job.digest)
            throw RuntimeError("invalid asset size/signature/hash");
        replace_file_through(target, body, temp.path);
    }
};

ArtworkCache::ArtworkCache(const fs::path& root, std::string backend, Journal journal,
                           std::optional<fs::path> fallback_file, Options options)
    : shared_(std::make_shared<Shared>()),
      fallback_file_(std::move(fallback_file)),
      // Not waited for: the worker ends on its own after the download in progress.
      thread_(std::make_unique<WorkerThread>("broadcast-artwork-cache", WorkerThread::Seconds(0))) {
    // Thrown before the directory is created and before any thread starts.
    if (options.tls && !is_verified_tls(*options.tls)) throw ValueError("verified_tls_required");
    shared_->directory = root / DIRECTORY;
    // Creates the last level only: `root` must exist, and a directory that is already there is
    // accepted.
    fs::create_directory(shared_->directory);
    shared_->backend = std::move(backend);
    shared_->journal = journal ? std::move(journal) : [](const std::string&, const std::string&) {};
    shared_->clock = options.clock ? std::move(options.clock) : system_monotonic_clock();
    if (options.tls) shared_->http.tls = *options.tls;
    shared_->http.proxy = std::move(options.proxy);
}

ArtworkCache::~ArtworkCache() {
    close();
}

const fs::path& ArtworkCache::directory() const {
    return shared_->directory;
}

const std::string& ArtworkCache::backend() const {
    return shared_->backend;
}

// Returns the digest only when the picture is ready. An absent or refused address withdraws the
// current wish, though a download already in progress goes on.
std::optional<std::string> ArtworkCache::request(const std::optional<std::string>& address) {
    std::optional<std::string> digest = address ? asset_hash(*address, shared_->backend) : std::nullopt;
    std::lock_guard lock(shared_->mutex);
    if (digest) {
        shared_->wanted = Shared::Wanted{*address, *digest};
        // Does nothing once started or closed. The thread holds only the shared state.
        thread_->start([shared = shared_](const WorkerThread::Events& events) { shared->run(events); });
    } else {
        shared_->wanted.reset();
    }
    thread_->wake().set();
    if (digest && shared_->ready.contains(*digest)) return digest;
    return std::nullopt;
}

// Puts the fallback picture into the cache under its own digest and returns that. Any failure
// gives none, so the caller needs no error handling.
std::optional<std::string> ArtworkCache::standby_fallback() {
    try {
        if (!fallback_file_) return std::nullopt;
        const fs::file_status status = fs::symlink_status(*fallback_file_);
        if (!fs::is_regular_file(status) || fs::file_size(*fallback_file_) > std::uintmax_t(LIMIT)) return std::nullopt;
        const std::string content = read_file(*fallback_file_);
        // The size is tested again because the file may have grown since file_size().
        if (content.size() > std::size_t(LIMIT) || !is_jpeg(content)) return std::nullopt;
        const std::string digest = sha256_hex(content);
        const fs::path target = shared_->directory / (digest + ".jpg");
        const fs::file_status existing = fs::symlink_status(target);
        if (fs::is_symlink(existing)) return std::nullopt;
        // An intact copy is left untouched; a missing or mismatched one is written anew, unlike in
        // download().
        if (!fs::exists(existing) || sha256_hex(read_file(target)) != digest)
            replace_file_through(target, content, shared_->directory / (digest + ".embedded.tmp"));
        return digest;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void ArtworkCache::close() {
    // Excludes a concurrent start() in request(). Holding the mutex here relies on the zero join
    // limit, because the worker may need it before it can end.
    std::lock_guard lock(shared_->mutex);
    thread_->close();
}

}  // namespace lumarest
