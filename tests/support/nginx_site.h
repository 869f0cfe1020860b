#pragma once
// The club site over HTTPS exactly as in production: Debian's nginx on 127.0.0.1, with the test CA's
// "localhost" certificate, serving a site folder that design_site (tools/design-site) writes. Its
// configuration, site and logs live in a temporary folder; the fixture starts nginx, waits until
// both ports accept connections, and stops it by its own PID.
//
// A second port serves the same files with the wrong-host certificate. The misbehaviours are
// switches: files that the configuration tests on every request (redirect, stall) and rewrites of
// the published files (damaged package, wrong digest, oversized manifest).

#include <filesystem>
#include <string>

#include <QProcess>

#include "designs/design_package.h"
#include "support/temp_dir.h"

namespace lumarest::testing {

enum class SiteSwitch {
    redirect,  // every design address answers 302 to another folder of the site
    stall,     // design answers trickle out at one byte a second
};

class NginxSite {
public:
    NginxSite();
    ~NginxSite();
    NginxSite(const NginxSite&) = delete;
    NginxSite& operator=(const NginxSite&) = delete;

    // "https://localhost:{port}": the certificate's host name.
    std::string origin() const;
    // The same site behind the certificate of "wrong-host.invalid".
    std::string wrong_host_origin() const;
    const std::filesystem::path& site() const { return site_; }

    // Publishes `design` as the newest release (the archive, then the manifest).
    Package publish(const std::filesystem::path& design, const std::string& revision, long long serial);
    // The archive of the published manifest with one byte changed in its middle, and the manifest
    // re-made for those bytes, so that only the archive's own checks can find it.
    void damage_package();
    // The manifest names an archive digest that is not the archive's.
    void wrong_digest();
    // The manifest grows one byte past MAX_MANIFEST (white space at its end).
    void oversize_manifest();
    void set(SiteSwitch what, bool on);

    // What nginx logged so far.
    std::string log() const;

private:
    bool start();
    void write_manifest(const json& manifest);

    TempDir folder_;
    std::filesystem::path site_;
    Package published_;
    QProcess process_;
    quint16 port_ = 0;
    quint16 wrong_host_port_ = 0;
};

}  // namespace lumarest::testing
