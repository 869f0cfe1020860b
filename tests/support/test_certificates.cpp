/*
 * Loads PEM files from the test data folder into Qt's certificate and key types. A stem such as
 * "localhost" names a pair, localhost.pem and localhost.key, and a file that is missing or cannot
 * be parsed throws.
 */
#include "support/test_certificates.h"

#include <stdexcept>

#include <QFile>

namespace lumarest::testing {

namespace {

QByteArray read_pem(const QString& name) {
    QFile file(test_certificate_folder() + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("missing test certificate " + name.toStdString());
    return file.readAll();
}

TestCertificate load(const QString& stem) {
    TestCertificate result{QSslCertificate(read_pem(stem + QStringLiteral(".pem")), QSsl::Pem),
                           QSslKey(read_pem(stem + QStringLiteral(".key")), QSsl::Rsa, QSsl::Pem)};
    // Qt reports bad PEM data as a null object, not an exception, so it is checked here. The key
    // is parsed as RSA, and another kind ends up here too.
    if (result.certificate.isNull() || result.key.isNull())
        throw std::runtime_error("unreadable test certificate " + stem.toStdString());
    return result;
}

}  // namespace

QString test_certificate_folder() {
    return QStringLiteral(LUMAREST_TEST_DATA "/support/tls");
}

TestCertificate localhost_certificate() {
    return load(QStringLiteral("localhost"));
}

TestCertificate wrong_host_certificate() {
    return load(QStringLiteral("wrong-host"));
}

QSslConfiguration test_ca_client_configuration() {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // This replaces the default list of authorities instead of adding to it.
    configuration.setCaCertificates(QSslCertificate::fromData(read_pem(QStringLiteral("ca.pem")), QSsl::Pem));
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return configuration;
}

}  // namespace lumarest::testing
