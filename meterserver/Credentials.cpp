/*
 * Hashes and checks passwords in libsodium's Argon2id string format, letting at most four run at
 * once, and derives a short digest of a stored hash. TokenSigner builds session tokens as five
 * dot-separated fields (version, account id, base64url class id, base64url password generation,
 * expiry seconds) followed by a base64url HMAC-SHA-256 of that text. verify checks the MAC over
 * everything before the last dot first, and only then splits and parses the fields.
 */
#include "meterserver/Credentials.h"

#include <QCoreApplication>
#include <QList>

#include <sodium.h>

#include <semaphore>
#include <stdexcept>

namespace quellit::meterserver {

namespace {

// Each Argon2id run takes 64 MiB; a burst of logins waits its turn instead of exhausting memory.
std::counting_semaphore<4> hashingSlots(4);

// Holds one of the four hashing slots for its lifetime; a fifth concurrent caller blocks in the
// constructor until one is released.
struct HashingSlot {
    HashingSlot() { hashingSlots.acquire(); }
    ~HashingSlot() { hashingSlots.release(); }
    HashingSlot(const HashingSlot&) = delete;
    HashingSlot& operator=(const HashingSlot&) = delete;
};

} // namespace

QByteArray hashPassword(const QString& password) {
    const QByteArray utf8 = password.toUtf8();
    // libsodium writes a NUL-terminated string into this buffer, and QByteArray(out) below stops
    // at that NUL.
    char out[crypto_pwhash_STRBYTES];
    const HashingSlot slot;
    if (crypto_pwhash_str(out, utf8.constData(), static_cast<unsigned long long>(utf8.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw std::runtime_error(
            QCoreApplication::translate("QuellitServer", "not enough memory to hash a password")
                .toStdString());
    return QByteArray(out);
}

bool verifyPassword(const QByteArray& hash, const QString& password) {
    // libsodium reads the hash as a NUL-terminated string within crypto_pwhash_STRBYTES, so a
    // longer one is refused without taking a slot.
    if (hash.size() >= crypto_pwhash_STRBYTES)
        return false;
    const QByteArray utf8 = password.toUtf8();
    const HashingSlot slot;
    return crypto_pwhash_str_verify(hash.constData(), utf8.constData(),
                                    static_cast<unsigned long long>(utf8.size())) == 0;
}

void verifyAgainstNothing(const QString& password) {
    // Built once on first use, so that first call also pays for one extra hash; the verdict below
    // is discarded.
    static const QByteArray decoy = hashPassword(QStringLiteral("decoy"));
    verifyPassword(decoy, password);
}

QByteArray passwordGeneration(const QByteArray& passwordHash) {
    unsigned char out[12];
    // Unkeyed 12-byte BLAKE2b digest: a new salt gives a new hash and so a new value.
    crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(passwordHash.data()),
                       size_t(passwordHash.size()), nullptr, 0);
    return QByteArray(reinterpret_cast<const char*>(out), sizeof out);
}

QByteArray TokenSigner::mac(const QByteArray& payload) const {
    unsigned char out[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(m_secret.data()),
                                size_t(m_secret.size()));
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(payload.data()),
                                  static_cast<unsigned long long>(payload.size()));
    crypto_auth_hmacsha256_final(&state, out);
    return QByteArray(reinterpret_cast<const char*>(out), sizeof out);
}

QByteArray TokenSigner::issue(const TokenClaims& claims, qint64 expiresAtSecs) const {
    // Base64url has no dots, so the dots stay unambiguous separators even when the class id
    // contains one.
    constexpr auto base64 = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
    const QByteArray payload = "v2." + QByteArray::number(claims.accountId) + '.' +
                               claims.classId.toUtf8().toBase64(base64) + '.' +
                               claims.passwordGeneration.toBase64(base64) + '.' +
                               QByteArray::number(expiresAtSecs);
    // The 32-byte MAC becomes 43 characters.
    return payload + '.' +
           mac(payload).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

std::optional<TokenClaims> TokenSigner::verify(const QByteArray& token, qint64 nowSecs) const {
    // The last dot separates the MAC, whose text never contains one.
    const qsizetype lastDot = token.lastIndexOf('.');
    if (lastDot < 0)
        return std::nullopt;
    const QByteArray payload = token.left(lastDot);
    // Compared as text, not decoded: a decoder skips stray characters and ignores the spare bits
    // of the last one, so other texts would pass for the same signature.
    const QByteArray given = token.mid(lastDot + 1);
    const QByteArray expected =
        mac(payload).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // sodium_memcmp needs equal lengths, hence the size test first; the comparison itself takes
    // the same time wherever the texts differ.
    if (given.size() != expected.size() ||
        sodium_memcmp(given.constData(), expected.constData(), size_t(expected.size())) != 0)
        return std::nullopt;
    const QList<QByteArray> parts = payload.split('.');
    if (parts.size() != 5 || parts[0] != "v2")
        return std::nullopt;
    bool idOk = false;
    bool expiryOk = false;
    TokenClaims claims;
    claims.accountId = parts[1].toLongLong(&idOk);
    claims.classId = QString::fromUtf8(QByteArray::fromBase64(
        parts[2], QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    claims.passwordGeneration = QByteArray::fromBase64(
        parts[3], QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    const qint64 expires = parts[4].toLongLong(&expiryOk);
    // An expiry equal to now already counts as expired: expires 100 at now 100 is refused.
    if (!idOk || !expiryOk || expires <= nowSecs)
        return std::nullopt;
    return claims;
}

} // namespace quellit::meterserver
