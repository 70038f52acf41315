#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace quellit::meterserver {

// Argon2id (libsodium, interactive limits). Throws std::runtime_error when out of memory.
QByteArray hashPassword(const QString& password);
bool verifyPassword(const QByteArray& hash, const QString& password);
// Costs as much as a real check, so an unknown name answers no faster than a wrong password.
void verifyAgainstNothing(const QString& password);

// Changes with every new password hash (each has a salt of its own), so a token carrying it
// ends with the password it was issued under.
QByteArray passwordGeneration(const QByteArray& passwordHash);

struct TokenClaims {
    qint64 accountId = 0;
    QString classId;
    QByteArray passwordGeneration;
};

// Session tokens: account, class, password generation and expiry signed with HMAC-SHA-256 under a
// secret kept in the database, so every server on that database accepts them.
class TokenSigner final {
  public:
    explicit TokenSigner(QByteArray secret) : m_secret(std::move(secret)) {}
    QByteArray issue(const TokenClaims& claims, qint64 expiresAtSecs) const;
    std::optional<TokenClaims> verify(const QByteArray& token, qint64 nowSecs) const;

  private:
    QByteArray mac(const QByteArray& payload) const;
    QByteArray m_secret;
};

inline constexpr qint64 SessionLifetimeSecs = 12 * 60 * 60;

} // namespace quellit::meterserver
