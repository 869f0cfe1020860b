#include "core/proxy_settings.h"

#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>

#include "core/ascii.h"
#include "core/errors.h"

namespace lumarest {

namespace {

constexpr std::string_view SUFFIX = "_proxy";

bool ends_with(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

std::string trim(std::string_view text) {
    constexpr std::string_view space = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(space) - first + 1));
}

}  // namespace

std::map<std::string, std::string> environment_proxies(const QProcessEnvironment& environment) {
    std::map<std::string, std::string> proxies;
    const QStringList names = environment.keys();
    // Every case first, then the lower-case spellings over them.
    for (const QString& key : names) {
        const std::string name = ascii_lower(key.toStdString());
        const std::string value = environment.value(key).toStdString();
        if (ends_with(name, SUFFIX) && !value.empty()) proxies[name.substr(0, name.size() - SUFFIX.size())] = value;
    }
    for (const QString& key : names) {
        const std::string raw = key.toStdString();
        if (!ends_with(raw, SUFFIX)) continue;
        const std::string name = ascii_lower(raw);
        const std::string scheme = name.substr(0, name.size() - SUFFIX.size());
        const std::string value = environment.value(key).toStdString();
        if (value.empty())
            proxies.erase(scheme);
        else
            proxies[scheme] = value;
    }
    return proxies;
}

bool bypassed_by(const std::string& no_proxy, const std::string& host, int port) {
    if (trim(no_proxy) == "*") return true;
    const std::string host_only = ascii_lower(host);
    const std::string host_port = port >= 0 ? host_only + ":" + std::to_string(port) : host_only;
    std::size_t start = 0;
    while (start <= no_proxy.size()) {
        const std::size_t comma = std::min(no_proxy.find(',', start), no_proxy.size());
        std::string name = ascii_lower(trim(std::string_view(no_proxy).substr(start, comma - start)));
        start = comma + 1;
        name.erase(0, name.find_first_not_of('.'));
        if (name.empty()) continue;
        if (host_only == name || host_port == name) return true;
        const std::string suffix = "." + name;
        if (ends_with(host_only, suffix) || ends_with(host_port, suffix)) return true;
    }
    return false;
}

QByteArray proxy_authorization(const QUrl& proxy_url) {
    const QString user = proxy_url.userName(QUrl::FullyDecoded);
    if (user.isEmpty()) return {};
    const QByteArray pair = user.toUtf8() + ':' + proxy_url.password(QUrl::FullyDecoded).toUtf8();
    return "Basic " + pair.toBase64();
}

QNetworkProxy proxy_from_setting(const std::string& setting) {
    const QString text = QString::fromStdString(setting);
    const QUrl url(text.contains(QStringLiteral("://")) ? text : QStringLiteral("http://") + text);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || url.port() == 0) throw ConnectionError("unsupported_proxy");
    if (scheme == QStringLiteral("http") || scheme == QStringLiteral("https")) {
        QNetworkProxy proxy(QNetworkProxy::HttpProxy, url.host(), quint16(url.port(80)));
        // Sent with the first CONNECT (and with plain-HTTP requests), never answered on demand, so
        // the decoded credentials go out exactly as the URL gives them.
        const QByteArray authorization = proxy_authorization(url);
        if (!authorization.isEmpty()) proxy.setRawHeader("Proxy-Authorization", authorization);
        return proxy;
    }
    if (scheme == QStringLiteral("socks5") || scheme == QStringLiteral("socks5h"))
        return QNetworkProxy(QNetworkProxy::Socks5Proxy, url.host(), quint16(url.port(1080)),
                             url.userName(QUrl::FullyDecoded), url.password(QUrl::FullyDecoded));
    throw ConnectionError("unsupported_proxy");
}

QNetworkProxy proxy_for(const QUrl& url, const QProcessEnvironment& environment) {
    const auto proxies = environment_proxies(environment);
    if (!proxies.empty()) {
        const auto no_proxy = proxies.find("no");
        if (no_proxy != proxies.end() && bypassed_by(no_proxy->second, url.host().toStdString(), url.port()))
            return QNetworkProxy(QNetworkProxy::NoProxy);
        const auto setting = proxies.find(url.scheme().toLower().toStdString());
        if (setting == proxies.end()) return QNetworkProxy(QNetworkProxy::NoProxy);
        return proxy_from_setting(setting->second);
    }
    const QList<QNetworkProxy> system = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url));
    if (system.isEmpty() || system.first().type() == QNetworkProxy::DefaultProxy)
        return QNetworkProxy(QNetworkProxy::NoProxy);
    return system.first();
}

}  // namespace lumarest
