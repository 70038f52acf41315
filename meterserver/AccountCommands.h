#pragma once

#include <QString>

class QTextStream;

namespace quellit::meterserver {

class Storage;

// A disabled account keeps its row and password hash behind this mark: no password verifies
// against it, and the password generation that session tokens carry changes with it, so the
// account's tokens are refused on every server.
inline constexpr char DisabledMark = '!';

void listAccounts(Storage& storage, const QString& classId, QTextStream& out);
void disableAccount(Storage& storage, const QString& name, QTextStream& out);
// Takes a new password (first line of `in`): the old one would bring back the tokens issued
// before the account was disabled.
void enableAccount(Storage& storage, const QString& name, QTextStream& in, QTextStream& out);
void removeAccount(Storage& storage, const QString& name, QTextStream& out);

} // namespace quellit::meterserver
