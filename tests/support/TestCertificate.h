#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A self-signed server certificate and its key, made with openssl when the test runs.
class TestCertificate final {
  public:
    // P-256 as the server package makes it; RSA as an administrator's own certificate may be.
    enum class Key { EcdsaP256, Rsa2048 };
    explicit TestCertificate(Key key = Key::EcdsaP256);

    QString certFile() const { return m_dir.filePath(QStringLiteral("cert.pem")); }
    QString keyFile() const { return m_dir.filePath(QStringLiteral("key.pem")); }
    // SHA-256 of the certificate as AB:CD:...
    QString fingerprint() const;
    // The arguments that make `serve` use it.
    QStringList serverArgs() const;

  private:
    QTemporaryDir m_dir;
};
