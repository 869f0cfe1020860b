#pragma once
// The long-lived test certificates of tests/data/support/tls (make_certificates.sh there makes
// them again): a test CA and two server certificates that it signed.

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>

namespace lumarest::testing {

struct TestCertificate {
    QSslCertificate certificate;
    QSslKey key;
};

// For "localhost", 127.0.0.1 and ::1.
TestCertificate localhost_certificate();
// For "wrong-host.invalid" only.
TestCertificate wrong_host_certificate();
// The folder of the PEM files, for peers that read them themselves (nginx, openssl).
QString test_certificate_folder();
// Client settings that trust the test CA and nothing else, with peer verification.
QSslConfiguration test_ca_client_configuration();

}  // namespace lumarest::testing
