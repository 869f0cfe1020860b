/*
 * Writes an nginx configuration into a temporary folder, runs nginx on it as a child process, and
 * changes what it serves by rewriting files under that folder. The constructor tries fresh ports
 * until a start succeeds. After that the configuration stays fixed: switch files and published
 * files are looked up per request, so no reload is needed. The methods that spoil a release work
 * from the package kept by the last publish, so publish has to come first.
 */
#include "support/nginx_site.h"

#include <chrono>
#include <stdexcept>

#include <pwd.h>
#include <unistd.h>

#include "core/files.h"
#include "design_site.h"
#include "support/local_port.h"
#include "support/test_certificates.h"

namespace lumarest::testing {

namespace {

// Uses the effective user, whose rights decide what this process can read.
std::string current_user() {
    const passwd* entry = ::getpwuid(::geteuid());
    if (!entry) throw std::runtime_error("no user name for the nginx worker");
    return entry->pw_name;
}

// `text` with every `placeholder` replaced by `value`.
std::string fill(std::string text, const std::string& placeholder, const std::string& value) {
    // The search resumes after the inserted value, so a value that contains its own placeholder
    // cannot loop forever. Filling {port} with 8443 in "a:{port};" resumes at the semicolon.
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
    return text;
}

// These names must match the files that the configuration tests with -f.
const char* switch_name(SiteSwitch what) {
    return what == SiteSwitch::redirect ? "redirect" : "stall";
}

}  // namespace

NginxSite::NginxSite() : site_(folder_ / "site") {
    std::filesystem::create_directories(design_folder_of(site_));
    std::filesystem::create_directories(folder_ / "switches");
    // Only a start that returns false, meaning nginx exited early, is tried again with new ports;
    // an exception from start() ends the construction at once.
    for (int attempt = 0; attempt < 5; ++attempt)
        if (start()) return;
    throw std::runtime_error("nginx did not start:\n" + log());
}

bool NginxSite::start() {
    port_ = free_port();
    wrong_host_port_ = free_port();
    const std::string base = path_to_utf8(folder_.path());
    // One server block per certificate; the design folder tests the switch files on each request.
    const std::string server = R"(
    server {
        listen 127.0.0.1:{port} ssl;
        ssl_certificate {certificates}/{stem}.pem;
        ssl_certificate_key {certificates}/{stem}.key;
        root {base}/site;
        location /broadcast/design/ {
            if (-f {base}/switches/redirect) { return 302 /broadcast/moved/; }
            if (-f {base}/switches/stall) { set $limit_rate 1; }
        }
    }
)";
    // The worker runs as whoever runs the tests, so it reads the private temporary folder (a master
    // that is not root ignores the line).
    std::string config = "user " + current_user() + ";\n" + R"(worker_processes 1;
daemon off;
pid {base}/nginx.pid;
error_log {base}/error.log;
events { worker_connections 64; }
http {
    access_log off;
    client_body_temp_path {base}/client_body;
    proxy_temp_path {base}/proxy;
    fastcgi_temp_path {base}/fastcgi;
    uwsgi_temp_path {base}/uwsgi;
    scgi_temp_path {base}/scgi;
    types { application/json json; application/zip zip; }
    default_type application/octet-stream;
)" + fill(server, "{port}", std::to_string(port_)) +
                         fill(fill(server, "{port}", std::to_string(wrong_host_port_)), "{stem}", "wrong-host") + "}\n";
    // The wrong-host block already has its {stem} filled, so this pass gives "localhost" to the
    // first block alone. Filling {stem} over the whole text earlier would put the same certificate
    // on both ports.
    config = fill(fill(fill(config, "{stem}", "localhost"), "{certificates}", test_certificate_folder().toStdString()),
                  "{base}", base);
    replace_file(folder_ / "nginx.conf", config);
    // Appending keeps the output of earlier attempts, so the final error shows why each of them
    // failed.
    process_.setStandardOutputFile(QString::fromStdString(base + "/output.log"), QIODevice::Append);
    process_.setStandardErrorFile(QString::fromStdString(base + "/output.log"), QIODevice::Append);
    // With "daemon off" the master stays a direct child, so state() and terminate() act on nginx
    // itself. The -e option covers errors logged before the configuration has been read.
    process_.start(QStringLiteral("nginx"), {QStringLiteral("-p"), QString::fromStdString(base), QStringLiteral("-c"),
                                             QString::fromStdString(base + "/nginx.conf"), QStringLiteral("-e"),
                                             QString::fromStdString(base + "/error.log")});
    if (!process_.waitForStarted(5000)) throw std::runtime_error("nginx could not be run");
    // Ready once both ports accept; a process that exits has lost a port to someone else.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < give_up) {
        if (process_.state() == QProcess::NotRunning) return false;
        if (accepts(port_) && accepts(wrong_host_port_)) return true;
        // Paces the polling, and returns early when nginx exits so that the next round sees
        // NotRunning.
        process_.waitForFinished(20);
    }
    throw std::runtime_error("nginx did not accept connections:\n" + log());
}

// Nginx has to be gone before the members are destroyed, since the temporary folder holds its
// files.
NginxSite::~NginxSite() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();  // SIGTERM to the master's own PID: a fast shutdown of it and its worker
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

std::string NginxSite::origin() const {
    return "https://localhost:" + std::to_string(port_);
}

std::string NginxSite::wrong_host_origin() const {
    return "https://localhost:" + std::to_string(wrong_host_port_);
}

Package NginxSite::publish(const std::filesystem::path& design, const std::string& revision, long long serial) {
    // The copy in memory is the base for every later spoiling, so these do not build on each
    // other: calling damage_package() twice writes the same bytes, not the original ones.
    published_ = publish_design(design, revision, serial, site_);
    return published_;
}

void NginxSite::write_manifest(const json& manifest) {
    replace_file(design_folder_of(site_) / "current.json", canonical(manifest));
}

void NginxSite::damage_package() {
    std::string archive = published_.archive;
    // XOR with a nonzero value always changes the byte. In an archive of 1001 bytes it is the one
    // at index 500.
    archive[archive.size() / 2] = static_cast<char>(archive[archive.size() / 2] ^ 0x5a);
    json manifest = published_.manifest;
    manifest["bundle"]["sha256"] = sha(archive);
    // The archive is replaced before the manifest, so the new digest is never published ahead of
    // the bytes it describes.
    replace_file(design_folder_of(site_) / (manifest["revision"].get<std::string>() + ".zip"), archive);
    write_manifest(manifest);
}

void NginxSite::wrong_digest() {
    json manifest = published_.manifest;
    // A real digest of other text keeps the field well formed, so only the comparison with the
    // archive can fail.
    manifest["bundle"]["sha256"] = sha("not the archive");
    write_manifest(manifest);
}

void NginxSite::oversize_manifest() {
    std::string text = canonical(published_.manifest);
    // Trailing spaces leave the JSON valid, so size is the only thing wrong with it. This relies
    // on the manifest being shorter than the limit, as resize would otherwise cut it.
    text.resize(MAX_MANIFEST + 1, ' ');
    replace_file(design_folder_of(site_) / "current.json", text);
}

void NginxSite::set(SiteSwitch what, bool on) {
    const auto path = folder_ / "switches" / switch_name(what);
    if (on)
        replace_file(path, "on\n");
    else
        std::filesystem::remove(path);
}

std::string NginxSite::log() const {
    std::string text;
    for (const char* name : {"output.log", "error.log"}) {
        // A log that does not exist yet is skipped, so this can be called while reporting a failed
        // start.
        try {
            text += read_file(folder_ / name);
        } catch (const std::exception&) {
        }
    }
    return text;
}

}  // namespace lumarest::testing
