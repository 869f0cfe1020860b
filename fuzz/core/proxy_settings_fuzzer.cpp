// Proxy settings from the environment through the proxy readers. The input is lines: the first is
// a proxy setting, the second a no_proxy list, the third a host; every further line is a variable
// "NAME=VALUE" of the environment.

#include <cstdint>
#include <string>
#include <vector>

#include <QNetworkProxy>
#include <QProcessEnvironment>
#include <QUrl>

#include "core/errors.h"
#include "core/proxy_settings.h"
#include "fuzz_check.h"

namespace {

using namespace lumarest;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    return lines;
}

std::string lower_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A proxy that a connection can use: a kind this program sends through, a host and a real port.
void check_proxy(const QNetworkProxy& proxy) {
    FUZZ_CHECK(proxy.type() == QNetworkProxy::HttpProxy || proxy.type() == QNetworkProxy::Socks5Proxy);
    FUZZ_CHECK(!proxy.hostName().isEmpty() && proxy.port() >= 1);
    const QByteArray authorization = proxy.rawHeader("Proxy-Authorization");
    if (proxy.type() == QNetworkProxy::HttpProxy) {
        FUZZ_CHECK(authorization.isEmpty() || authorization.startsWith("Basic "));
        FUZZ_CHECK(!authorization.contains('\r') && !authorization.contains('\n'));
    }
}

// The proxy of a setting, or none when it is refused as unsupported.
std::optional<QNetworkProxy> proxy_of(const std::string& setting) {
    try {
        QNetworkProxy proxy = proxy_from_setting(setting);
        check_proxy(proxy);
        return proxy;
    } catch (const ConnectionError& error) {
        FUZZ_CHECK(std::string(error.what()) == "unsupported_proxy");
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> lines = lines_of(std::string(reinterpret_cast<const char*>(data), size));
    lines.resize(std::max<std::size_t>(lines.size(), 3));
    const std::string& setting = lines[0];
    const std::string& no_proxy = lines[1];
    const std::string& host = lines[2];

    const auto proxy = proxy_of(setting);
    FUZZ_CHECK(bypassed_by("*", host, 443));
    if (!host.empty() && host.find(',') == std::string::npos &&
        host.find_first_of(" \t\r\n\v\f") == std::string::npos && host.front() != '.') {
        FUZZ_CHECK(bypassed_by(no_proxy + "," + host, host, -1));
        FUZZ_CHECK(bypassed_by("." + lower_ascii(host), "a." + host, 443));
    }

    QProcessEnvironment environment;
    for (std::size_t i = 3; i < lines.size(); ++i) {
        const std::size_t equals = lines[i].find('=');
        if (equals == 0 || equals == std::string::npos) continue;
        environment.insert(QString::fromStdString(lines[i].substr(0, equals)),
                           QString::fromStdString(lines[i].substr(equals + 1)));
    }
    const auto proxies = environment_proxies(environment);
    for (const auto& [scheme, value] : proxies) {
        FUZZ_CHECK(!value.empty() && scheme == lower_ascii(scheme));
        // A lower-case variable wins over its other spellings.
        const QString lower = QString::fromStdString(scheme + "_proxy");
        if (environment.contains(lower)) FUZZ_CHECK(environment.value(lower).toStdString() == value);
    }

    // With the setting as https_proxy and the list as no_proxy, a request to the host takes the
    // setting's proxy unless the list covers the host.
    QProcessEnvironment only;
    only.insert(QStringLiteral("https_proxy"), QString::fromStdString(setting));
    only.insert(QStringLiteral("no_proxy"), QString::fromStdString(no_proxy));
    const QUrl url(QStringLiteral("https://") + QString::fromStdString(host) + QStringLiteral("/v1"));
    if (!url.isValid() || url.host().isEmpty() || setting.empty() || no_proxy.empty()) return 0;
    const bool bypassed = bypassed_by(no_proxy, url.host().toStdString(), url.port());
    try {
        const QNetworkProxy chosen = proxy_for(url, only);
        if (bypassed)
            FUZZ_CHECK(chosen.type() == QNetworkProxy::NoProxy);
        else
            FUZZ_CHECK(proxy && chosen == *proxy &&
                       chosen.rawHeader("Proxy-Authorization") == proxy->rawHeader("Proxy-Authorization"));
    } catch (const ConnectionError&) {
        FUZZ_CHECK(!bypassed && !proxy);
    }
    return 0;
}
