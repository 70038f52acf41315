#pragma once

#include "app/CMainUnit.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

class TestServer;

// The state a successful login leaves, for tests of the views: a Client.ini of its own pointing
// at the server, a real main window (owner of the connection and the shared table), the account
// and class in the client state and the connection open with the session. Views created after
// this run exactly as an operator's would.
class LoggedInClient final {
  public:
    // ok() tells whether the login went through.
    LoggedInClient(const TestServer& server, const QString& account = QStringLiteral("operator"),
                   const QString& password = QStringLiteral("secret"), int language = 0);
    // Against a server already running on `port` of this host; `language` as Client.ini holds it.
    LoggedInClient(const QString& port, const QString& account, const QString& password,
                   const QString& language);
    // For the programs that render screenshots: their style, the login as the login dialog
    // leaves it (connection closed again), or null with the reason on stderr.
    static std::unique_ptr<LoggedInClient> forScreenshot(const QString& port,
                                                         const QString& account,
                                                         const QString& password,
                                                         const QString& language);
    ~LoggedInClient();
    LoggedInClient(const LoggedInClient&) = delete;
    LoggedInClient& operator=(const LoggedInClient&) = delete;

    bool ok() const { return m_ok; }
    // Why ok() is false.
    QString error() const { return m_error; }
    TCMainForm* main() const { return m_main.get(); }
    QString iniDir() const { return m_dir.path(); }
    // Shows the main window as the message loop would (device tree, Sb_List); false on failure.
    bool showMain();

  private:
    void logIn(const QString& port, const QString& account, const QString& password,
               const QString& language);

    QTemporaryDir m_dir;
    std::unique_ptr<TCMainForm> m_main;
    bool m_ok = false;
    QString m_error;
};
