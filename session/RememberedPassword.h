#pragma once

#include <QString>

namespace quellit {
class IniFile;
}

// Where "记住密码" keeps the password: the desktop keyring (Secret Service) when one answers,
// otherwise Client.ini, then readable by its owner only. A password that an older client left in
// Client.ini is moved into the keyring the first time it is read.
namespace RememberedPassword {

QString load(quellit::IniFile& ini, const QString& account);
// An empty password forgets it.
void store(quellit::IniFile& ini, const QString& account, const QString& password);
// True when the last load or store reached the keyring.
bool keyringUsed();

} // namespace RememberedPassword
