#pragma once
// Which proxy a request takes: the environment's settings first (`https_proxy`, `http_proxy`,
// `no_proxy`, lower case winning over upper case), and only when the environment names no proxy
// at all, the operating system's own settings.

#include <map>
#include <string>

#include <QByteArray>
#include <QNetworkProxy>
#include <QProcessEnvironment>
#include <QUrl>

namespace lumarest {

// The proxy variables of `environment` by scheme ("http", "https", ..., and "no" for the bypass
// list). A lower-case variable, even an empty one, overrides its upper-case twin; empty values
// name no proxy.
std::map<std::string, std::string> environment_proxies(const QProcessEnvironment& environment);

// Whether a `no_proxy` list ("*", or names separated by commas, a leading "." ignored) covers
// `host` (compared without regard to case) or `host:port`.
bool bypassed_by(const std::string& no_proxy, const std::string& host, int port);

// The "Proxy-Authorization" value for a proxy URL: "Basic " and the Base64 form of the
// percent-decoded user name, ":" and the percent-decoded password; empty when the URL has no user.
QByteArray proxy_authorization(const QUrl& proxy_url);

// The proxy of one setting ("host:port", "http://user:password@host:port", ...). A setting
// without "://" is read as an http URL. http and https settings name a plain-HTTP proxy (reached by
// CONNECT for TLS destinations) whose credentials go out as a "Proxy-Authorization" header;
// socks5 and socks5h a SOCKS proxy. Fails with ConnectionError "unsupported_proxy" for a setting
// without a host, with port 0 or of another scheme.
QNetworkProxy proxy_from_setting(const std::string& setting);

// The proxy for `url`, or a NoProxy proxy for a direct connection.
QNetworkProxy proxy_for(const QUrl& url,
                        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

}  // namespace lumarest
