#pragma once

#include "app/CMainUnit.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class TestServer;

// One client as the operator would run it, the base of every GUI test: a Client.ini of its own
// (through SetClientIniDirectory) and a real main window, whose creation reads the file and
// opens the connection. Either with the file a test gives (dialog tests), or logged in to a
// server: the state a successful login leaves (account and class in the client state, the
// connection open with the session), so views created afterwards run as an operator's would.
class ClientFixture final {
  public:
    // iniText is written to Client.ini first, unless it is null (no file at all).
    explicit ClientFixture(const QByteArray& iniText);
    // Logged in to `server`; ok() tells whether the login went through.
    explicit ClientFixture(const TestServer& server,
                           const QString& account = QStringLiteral("operator"),
                           const QString& password = QStringLiteral("secret"), int language = 0);
    // Logged in to a server already running on `port` of this host; `language` as Client.ini
    // holds it.
    ClientFixture(const QString& port, const QString& account, const QString& password,
                  const QString& language);
    // For the programs that render screenshots: their style, the login as the login dialog
    // leaves it (connection closed again), or null with the reason on stderr.
    static std::unique_ptr<ClientFixture> forScreenshot(const QString& port, const QString& account,
                                                        const QString& password,
                                                        const QString& language);
    ~ClientFixture();
    ClientFixture(const ClientFixture&) = delete;
    ClientFixture& operator=(const ClientFixture&) = delete;

    TCMainForm* main() const { return m_main.get(); }
    // Whether the login went through, and why not.
    bool ok() const { return m_ok; }
    QString error() const { return m_error; }
    // Shows the main window as the message loop would (device tree, Sb_List); false on failure.
    bool showMain();

    QString iniDir() const { return m_dir.path(); }
    QString iniPath() const;
    QByteArray iniBytes() const;
    // The file's lines without a trailing empty one, so tests need not care about the last LF.
    QStringList iniLines() const;
    void makeIniReadOnly();

  private:
    void writeIni(const QByteArray& iniText);
    void logIn(const QString& port, const QString& account, const QString& password,
               const QString& language);

    QTemporaryDir m_dir;
    std::unique_ptr<TCMainForm> m_main;
    bool m_ok = false;
    QString m_error;
};

// [Server] lines that point the client at a port on this machine.
QByteArray serverIni(const QString& port);

// A port on 127.0.0.1 that nothing listens on.
QString closedPort();

// Logs the main window's connection on as the account, as a login would, so that the server
// answers the class's statements. Returns false when the server found no such account.
bool openSession(const QString& port, const QString& name, const QString& password);
