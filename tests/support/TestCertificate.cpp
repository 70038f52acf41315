/*
 * Makes a self-signed certificate and key with the openssl command in a private temporary
 * directory, throwing with openssl's stderr when that fails; fingerprint() reads the certificate
 * back, and serverArgs() points the server at both files.
 */
#include "tests/support/TestCertificate.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QSslCertificate>

#include <stdexcept>

TestCertificate::TestCertificate(Key key) {
    if (!m_dir.isValid())
        throw std::runtime_error("no temporary directory for the certificate");
    // Both key types use the same req command and differ only in the -newkey arguments.
    const QStringList keyArgs =
        key == Key::Rsa2048 ? QStringList{QStringLiteral("-newkey"), QStringLiteral("rsa:2048")}
                            : QStringList{QStringLiteral("-newkey"), QStringLiteral("ec"),
                                          QStringLiteral("-pkeyopt"),
                                          QStringLiteral("ec_paramgen_curve:prime256v1")};
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + keyArgs +
                      QStringList{QStringLiteral("-nodes"), QStringLiteral("-days"),
                                  QStringLiteral("2"), QStringLiteral("-subj"),
                                  QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                                  QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost"),
                                  QStringLiteral("-keyout"), keyFile(), QStringLiteral("-out"),
                                  certFile()});
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
        throw std::runtime_error("openssl could not make a certificate: " +
                                 openssl.readAllStandardError().toStdString());
}

QString TestCertificate::fingerprint() const {
    const auto certs = QSslCertificate::fromPath(certFile());
    if (certs.isEmpty())
        throw std::runtime_error("certificate unreadable");
    // toHex(':') separates the bytes with colons, and toUpper gives the AB:CD form.
    return QString::fromLatin1(
        certs.first().digest(QCryptographicHash::Sha256).toHex(':').toUpper());
}

QStringList TestCertificate::serverArgs() const {
    return {QStringLiteral("--tls-cert"), certFile(), QStringLiteral("--tls-key"), keyFile()};
}
