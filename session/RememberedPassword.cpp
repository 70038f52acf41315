#include "session/RememberedPassword.h"

#include "platform/core/IniFile.h"

#include <qt6keychain/keychain.h>

#include <QEventLoop>
#include <QTimer>

namespace {

const QString UserSection = QStringLiteral("User");
const QString PassKey = QStringLiteral("UserPass");
const QString Service = QStringLiteral("Quellit");
// A keyring that does not answer must not hold up the login dialog for long.
constexpr int KeyringWaitMs = 5000;

bool g_keyringUsed = false;

// One password per server and account: two installations may share an account name.
QString keyFor(const quellit::IniFile& ini, const QString& account) {
    const QString host = ini.readString(QStringLiteral("Server"), QStringLiteral("HostName"),
                                        QStringLiteral("127.0.0.1"));
    const QString port =
        ini.readString(QStringLiteral("Server"), QStringLiteral("Port"), QStringLiteral("1000"));
    return account + QLatin1Char('@') + host + QLatin1Char(':') + port;
}

// Runs a job to its end; false when it failed or the keyring did not answer in time.
bool finish(QKeychain::Job& job) {
    job.setAutoDelete(false);
    QEventLoop loop;
    bool done = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        done = true;
        loop.quit();
    });
    QTimer::singleShot(KeyringWaitMs, &loop, &QEventLoop::quit);
    job.start();
    if (!done)
        loop.exec();
    return done && job.error() == QKeychain::NoError;
}

bool keyringWrite(const QString& key, const QString& password) {
    QKeychain::WritePasswordJob job(Service);
    job.setKey(key);
    job.setTextData(password);
    return finish(job);
}

// nullopt-like: found false when the keyring has no entry or does not run.
QString keyringRead(const QString& key, bool& found) {
    QKeychain::ReadPasswordJob job(Service);
    job.setKey(key);
    found = finish(job);
    return found ? job.textData() : QString();
}

bool keyringForget(const QString& key) {
    QKeychain::DeletePasswordJob job(Service);
    job.setKey(key);
    return finish(job) || job.error() == QKeychain::EntryNotFound;
}

void storeInFile(quellit::IniFile& ini, const QString& password) {
    if (!password.isEmpty())
        ini.setOwnerOnly(true);
    ini.writeString(UserSection, PassKey, password);
}

} // namespace

namespace RememberedPassword {

QString load(quellit::IniFile& ini, const QString& account) {
    const QString inFile = ini.readString(UserSection, PassKey, QString());
    if (account.isEmpty())
        return inFile;
    const QString key = keyFor(ini, account);
    bool found = false;
    const QString inKeyring = keyringRead(key, found);
    if (found) {
        g_keyringUsed = true;
        if (!inFile.isEmpty())
            storeInFile(ini, QString()); // a stale copy beside the keyring's
        return inKeyring;
    }
    if (!inFile.isEmpty() && keyringWrite(key, inFile)) {
        g_keyringUsed = true;
        storeInFile(ini, QString());
        return inFile;
    }
    g_keyringUsed = false;
    if (!inFile.isEmpty())
        ini.restrictToOwner(); // at least readable by its owner only
    return inFile;
}

void store(quellit::IniFile& ini, const QString& account, const QString& password) {
    const QString key = keyFor(ini, account);
    if (password.isEmpty()) {
        if (!account.isEmpty())
            g_keyringUsed = keyringForget(key);
        storeInFile(ini, QString());
        return;
    }
    g_keyringUsed = !account.isEmpty() && keyringWrite(key, password);
    storeInFile(ini, g_keyringUsed ? QString() : password);
}

bool keyringUsed() {
    return g_keyringUsed;
}

} // namespace RememberedPassword
