#include "core/proxy_settings.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "support/expect_error.h"

namespace lumarest {
namespace {

using testing::fails_with;

QProcessEnvironment environment(std::initializer_list<std::pair<const char*, const char*>> variables) {
    QProcessEnvironment result;
    for (const auto& [name, value] : variables) result.insert(QString::fromUtf8(name), QString::fromUtf8(value));
    return result;
}

TEST(EnvironmentProxies, LowerCaseWinsAndEmptyValuesNameNoProxy) {
    const auto proxies = environment_proxies(environment({{"HTTPS_PROXY", "upper:1"},
                                                          {"https_proxy", "lower:2"},
                                                          {"HTTP_PROXY", "upper:3"},
                                                          {"http_proxy", ""},
                                                          {"NO_PROXY", "example.org"},
                                                          {"FTP_PROXY", ""},
                                                          {"PATH", "/usr/bin"}}));
    EXPECT_EQ(proxies, (std::map<std::string, std::string>{{"https", "lower:2"}, {"no", "example.org"}}));
}

TEST(NoProxy, HostsAndDomains) {
    struct Case {
        const char* no_proxy;
        const char* host;
        int port;
        bool bypassed;
    };
    const Case cases[] = {
        {"*", "api.example.ru", 443, true},
        {"example.ru", "api.example.ru", -1, true},
        {".example.ru", "api.example.ru", -1, true},
        {"example.ru", "example.ru", 443, true},
        {"EXAMPLE.RU", "Api.Example.Ru", -1, true},
        {"notexample.ru", "example.ru", -1, false},
        {"example.ru", "badexample.ru", -1, false},
        {" 10.0.0.1 , 127.0.0.1 ", "127.0.0.1", 8443, true},
        {"127.0.0.1:8443", "127.0.0.1", 8443, true},
        {"127.0.0.1:8443", "127.0.0.1", 9443, false},
        {"", "127.0.0.1", -1, false},
        {",,", "127.0.0.1", -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.no_proxy) + " / " + c.host);
        EXPECT_EQ(bypassed_by(c.no_proxy, c.host, c.port), c.bypassed);
    }
}

TEST(ProxyAuthorization, PercentDecodedUtf8Credentials) {
    struct Case {
        const char* url;
        QByteArray expected;
    };
    const Case cases[] = {
        {"http://us%20er:p%40ss@proxy:3128", "Basic " + QByteArray("us er:p@ss").toBase64()},
        {"http://%D0%B8%D0%B2%D0%B0%D0%BD@proxy", "Basic " + QByteArray("иван:").toBase64()},
        {"http://user:@proxy", "Basic " + QByteArray("user:").toBase64()},
        {"http://proxy:3128", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(proxy_authorization(QUrl(QString::fromUtf8(c.url))), c.expected);
    }
}

TEST(ProxyFromSetting, SchemesPortsAndCredentials) {
    const QNetworkProxy bare = proxy_from_setting("127.0.0.1:3128");
    EXPECT_EQ(bare.type(), QNetworkProxy::HttpProxy);
    EXPECT_EQ(bare.hostName(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(bare.port(), 3128);
    EXPECT_FALSE(bare.hasRawHeader("Proxy-Authorization"));

    const QNetworkProxy named = proxy_from_setting("http://a%20b:c@proxy.example");
    EXPECT_EQ(named.port(), 80);
    EXPECT_EQ(named.rawHeader("Proxy-Authorization"), "Basic " + QByteArray("a b:c").toBase64());
    // Credentials go out only as the header above, never through Qt's own challenge handling.
    EXPECT_TRUE(named.user().isEmpty());

    const QNetworkProxy socks = proxy_from_setting("socks5h://u:p@127.0.0.1");
    EXPECT_EQ(socks.type(), QNetworkProxy::Socks5Proxy);
    EXPECT_EQ(socks.port(), 1080);
    EXPECT_EQ(socks.user(), QStringLiteral("u"));

    // Port 0 names no proxy that a connection could reach.
    for (const char* setting : {"ftp://proxy:21", "http://", "http://:3128", "proxy:0", "socks5://proxy:0"}) {
        SCOPED_TRACE(setting);
        EXPECT_TRUE(fails_with<ConnectionError>([&] { proxy_from_setting(setting); }, "unsupported_proxy"));
    }
}

TEST(ProxyFor, TheOriginsSchemeAndTheBypassList) {
    const QUrl origin(QStringLiteral("https://api.example.ru"));
    const auto proxied = proxy_for(
        origin, environment({{"https_proxy", "http://127.0.0.1:3128"}, {"http_proxy", "http://127.0.0.1:9999"}}));
    EXPECT_EQ(proxied.type(), QNetworkProxy::HttpProxy);
    EXPECT_EQ(proxied.port(), 3128);

    // Only an http proxy named: an https origin goes direct, and the system is not asked.
    EXPECT_EQ(proxy_for(origin, environment({{"http_proxy", "127.0.0.1:9999"}})).type(), QNetworkProxy::NoProxy);
    EXPECT_EQ(proxy_for(origin, environment({{"https_proxy", "127.0.0.1:3128"}, {"no_proxy", "example.ru"}})).type(),
              QNetworkProxy::NoProxy);
    EXPECT_EQ(proxy_for(QUrl(QStringLiteral("https://127.0.0.1:8443")),
                        environment({{"https_proxy", "127.0.0.1:3128"}, {"NO_PROXY", "127.0.0.1:8443"}}))
                  .type(),
              QNetworkProxy::NoProxy);
}

}  // namespace
}  // namespace lumarest
