#pragma once

#include <QString>

#include <sys/types.h>

namespace quellit::meterserver {

// Database files hold password hashes and the token secret: group quellit may read them, nobody
// else. Backups travel further and are for their owner alone.
inline constexpr mode_t DatabaseFileMode = 0640;
inline constexpr mode_t BackupFileMode = 0600;

// Creates an empty file with exactly `mode`, whatever the umask. False when it exists already;
// throws nothing, the caller names the failure.
bool createPrivateFile(const QString& path, mode_t mode);

// The first line of a file that holds a secret (a database password). Throws std::runtime_error
// with a text for the administrator when it cannot be read or when every user may read it.
QByteArray readSecretFile(const QString& path);

} // namespace quellit::meterserver
