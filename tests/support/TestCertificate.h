#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A self-signed server certificate and its key, made with openssl when the test runs.
class TestCertificate final {
  public:
    TestCertificate();

    QString certFile() const { return m_dir.filePath(QStringLiteral("cert.pem")); }
    QString keyFile() const { return m_dir.filePath(QStringLiteral("key.pem")); }
    // SHA-256 of the certificate as AB:CD:...
    QString fingerprint() const;
    // The arguments that make `serve` use it.
    QStringList serverArgs() const;

  private:
    QTemporaryDir m_dir;
};
