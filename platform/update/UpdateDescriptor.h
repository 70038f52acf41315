#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace quellit {

// One file of a published release: where it goes (relative to the install directory), where it
// is fetched from, and what it must be byte for byte.
struct UpdateFile {
    QString name;
    QUrl url;
    qint64 size = 0;
    QByteArray sha256; // raw 32 bytes
};

// The version descriptor published beside the update files. Only a descriptor whose detached
// signature checks out is ever parsed.
struct UpdateDescriptor {
    int version = 0;
    QString message;
    QList<UpdateFile> files;

    // Relative file URLs resolve against the descriptor's own location. Anything malformed or
    // unsafe (a name leaving the install directory, a non-HTTP file URL) rejects the whole
    // descriptor: an update is all or nothing.
    static std::optional<UpdateDescriptor> parse(const QByteArray& json, const QUrl& location,
                                                 QString* error = nullptr);
};

// The release key the client trusts unless told otherwise (raw 32-byte Ed25519 public key). Its
// definition is generated from the public key file chosen at configure time
// (QUELLIT_UPDATE_PUBLIC_KEY); the private half never enters the repository.
QByteArray builtInUpdateKey();

// True when signatureText (the base64 text of a detached Ed25519 signature) was made over data
// with the private half of publicKey.
bool updateSignatureValid(const QByteArray& data, const QByteArray& signatureText,
                          const QByteArray& publicKey);

} // namespace quellit
