/*
 * Turns the JSON version descriptor into an UpdateDescriptor and checks detached Ed25519
 * signatures with libsodium. parse stops at the first bad field and returns nullopt, with the
 * reason in error when a pointer is given. Each listed file must have a unique relative name, an
 * HTTP or HTTPS URL, a whole-number size and a 64-digit SHA-256. Signature checking is independent
 * of parsing; the caller runs it first on the raw bytes.
 */
#include "platform/update/UpdateDescriptor.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <sodium.h>

#include <limits>

namespace quellit {
namespace {

std::optional<UpdateDescriptor> fail(QString* error, const QString& why) {
    if (error)
        *error = why;
    return std::nullopt;
}

// Accepts a JSON number without a fraction or a decimal string; any other type leaves n at -1 and
// fails the range test. Examples: 12.0 gives 12, 12.5 fails, "0" fails, and 3000000000 exceeds int
// and fails.
std::optional<int> versionNumber(const QJsonValue& v) {
    qint64 n = -1;
    if (v.isDouble()) {
        const double d = v.toDouble();
        // A round trip through qint64 changes a value that has a fraction, which is how 12.5 is
        // caught.
        if (d != static_cast<double>(static_cast<qint64>(d)))
            return std::nullopt;
        n = static_cast<qint64>(d);
    } else if (v.isString()) {
        bool ok = false;
        n = v.toString().toLongLong(&ok);
        if (!ok)
            return std::nullopt;
    }
    if (n < 1 || n > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(n);
}

// A name stays inside the install directory: relative, no "." or ".." steps, no empty steps.
bool safeName(const QString& name) {
    // A leading slash would be absolute; backslashes and NUL are refused outright rather than
    // interpreted.
    if (name.isEmpty() || name.startsWith(u'/') || name.contains(u'\\') || name.contains(u'\0'))
        return false;
    // Splitting exposes the bad steps: "lib//a" and "lib/" give an empty step, "a/../b" gives
    // "..".
    const auto steps = name.split(u'/');
    for (const auto& step : steps) {
        if (step.isEmpty() || step == u"." || step == u"..")
            return false;
    }
    return true;
}

} // namespace

std::optional<UpdateDescriptor> UpdateDescriptor::parse(const QByteArray& json,
                                                        const QUrl& location, QString* error) {
    QJsonParseError parseError;
    const auto doc = QJsonDocument::fromJson(json, &parseError);
    // Both malformed JSON and a valid non-object document such as an array end here.
    if (!doc.isObject())
        return fail(error, QStringLiteral("not a JSON object: %1").arg(parseError.errorString()));
    const auto root = doc.object();

    UpdateDescriptor d;
    const auto version = versionNumber(root.value(u"version"));
    if (!version)
        return fail(error, QStringLiteral("version is not a positive whole number"));
    d.version = *version;
    // The message is optional; a missing one becomes an empty string.
    d.message = root.value(u"message").toString();

    // A missing or non-array "files" value yields an empty array and fails the same way as an
    // empty list.
    const auto files = root.value(u"files").toArray();
    if (files.isEmpty())
        return fail(error, QStringLiteral("no files listed"));
    QSet<QString> names;
    for (const auto& entry : files) {
        // A non-object entry becomes an empty object and then fails on its empty name.
        const auto o = entry.toObject();
        UpdateFile f;
        f.name = o.value(u"name").toString();
        if (!safeName(f.name) || names.contains(f.name))
            return fail(error, QStringLiteral("unsafe or repeated file name \"%1\"").arg(f.name));
        names.insert(f.name);
        const QUrl ref(o.value(u"url").toString(f.name));
        f.url = location.resolved(ref);
        // The scheme is tested after resolution: relative URLs inherit the descriptor's scheme,
        // while absolute ones such as file: or ftp: are refused.
        if (!ref.isValid() || (f.url.scheme() != u"http" && f.url.scheme() != u"https"))
            return fail(error, QStringLiteral("file URL of \"%1\" is not HTTP").arg(f.name));
        const auto size = o.value(u"size");
        f.size = static_cast<qint64>(size.toDouble(-1));
        if (!size.isDouble() || f.size < 0 || static_cast<double>(f.size) != size.toDouble())
            return fail(error, QStringLiteral("size of \"%1\" is not a byte count").arg(f.name));
        // fromHex skips characters that are not hex, so re-encoding and comparing with the
        // lowercased text catches stray characters; uppercase digits are accepted.
        f.sha256 = QByteArray::fromHex(o.value(u"sha256").toString().toLatin1());
        if (f.sha256.size() != crypto_hash_sha256_BYTES ||
            f.sha256.toHex() != o.value(u"sha256").toString().toLower().toLatin1())
            return fail(error, QStringLiteral("sha256 of \"%1\" is not 64 hex digits").arg(f.name));
        d.files.push_back(f);
    }
    return d;
}

bool updateSignatureValid(const QByteArray& data, const QByteArray& signatureText,
                          const QByteArray& publicKey) {
    // sodium_init returns 1 when already initialised and a negative value only on failure, so
    // calling it on every check is fine.
    if (sodium_init() < 0)
        return false;
    // Trimming accepts a trailing newline in the .sig file; the abort option rejects any other
    // character outside base64.
    const auto decoded = QByteArray::fromBase64Encoding(signatureText.trimmed(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != crypto_sign_BYTES ||
        publicKey.size() != crypto_sign_PUBLICKEYBYTES)
        return false;
    // libsodium returns 0 only when the signature matches data under publicKey.
    return crypto_sign_verify_detached(
               reinterpret_cast<const unsigned char*>(decoded.decoded.constData()),
               reinterpret_cast<const unsigned char*>(data.constData()),
               static_cast<unsigned long long>(data.size()),
               reinterpret_cast<const unsigned char*>(publicKey.constData())) == 0;
}

} // namespace quellit
