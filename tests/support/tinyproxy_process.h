#pragma once
// Debian's tinyproxy on 127.0.0.1 with Basic authentication, for tests through a real HTTP proxy.
// Its configuration and log live in a temporary folder; the fixture starts it, waits until it
// accepts connections, and stops it by its own PID.

#include <memory>
#include <string>

#include <QProcess>

#include "support/temp_dir.h"

namespace lumarest::testing {

class TinyproxyProcess {
public:
    // tinyproxy's configuration cannot hold a space in the user name or the password.
    TinyproxyProcess(const std::string& user, const std::string& password);
    ~TinyproxyProcess();
    TinyproxyProcess(const TinyproxyProcess&) = delete;
    TinyproxyProcess& operator=(const TinyproxyProcess&) = delete;

    quint16 port() const { return port_; }
    // "127.0.0.1:{port}", to put into a proxy URL.
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    // What tinyproxy logged so far.
    std::string log() const;

private:
    bool start(const std::string& user, const std::string& password);

    TempDir folder_;
    QProcess process_;
    quint16 port_ = 0;
};

}  // namespace lumarest::testing
