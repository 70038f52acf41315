/*
 * Logs a client in for tests along the same path as ClientFixture's login: reset the client state,
 * point the Client.ini directory at its own temporary folder, write the [Server] and [Language]
 * sections, create TCMainForm, run LoginCheck on its connection and copy the row into the client
 * state. Unlike ClientFixture, a failure to write the file is reported through error() instead of
 * aborting. Its forScreenshot also installs no message handler.
 */
#include "tests/support/LoggedInClient.h"

#include "platform/widgets/Style.h"
#include "protocol/Statements.h"
#include "tests/support/TestServer.h"

#include <QDir>
#include <QFile>
#include <QTextStream>
#include <QtTest>

using quellit::protocol::buildStatement;
using quellit::protocol::Statement;

LoggedInClient::LoggedInClient(const TestServer& server, const QString& account,
                               const QString& password, int language) {
    logIn(server.portText(), account, password, QString::number(language));
}

LoggedInClient::LoggedInClient(const QString& port, const QString& account, const QString& password,
                               const QString& language) {
    logIn(port, account, password, language);
}

void LoggedInClient::logIn(const QString& port, const QString& account, const QString& password,
                           const QString& language) {
    ResetClientState();
    SetClientIniDirectory(m_dir.path());
    QFile ini(QDir(m_dir.path()).filePath(QStringLiteral("Client.ini")));
    // Truncate replaces any earlier file in the folder instead of appending to it.
    if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_error = QStringLiteral("cannot write ") + ini.fileName();
        return;
    }
    // The two-argument arg() fills %1 and %2 in a single pass, so port "5000" with language "1"
    // gives Port=5000 and Id=1.
    ini.write(QStringLiteral("[Server]\nHostName=127.0.0.1\nPort=%1\n[Language]\nId=%2\n")
                  .arg(port, language)
                  .toUtf8());
    ini.close();

    m_main = std::make_unique<TCMainForm>();
    try {
        quellit::MemTable row;
        quellit::selectInto(m_main->con1,
                            buildStatement(Statement::LoginCheck, {account, password}), row);
        // A refusal leaves m_ok false but keeps the main window.
        if (row.isEmpty()) {
            m_error = QStringLiteral("login refused");
            return;
        }
        Cur_Class_Id = row.field(1);
        Cur_User_Name = row.field(2);
        Cur_User_Pass = row.field(3);
        m_ok = true;
    } catch (const std::exception& e) {
        m_error = QStringLiteral("login failed: ") + QString::fromUtf8(e.what());
    } catch (...) {
        m_error = QStringLiteral("login failed");
    }
}

std::unique_ptr<LoggedInClient> LoggedInClient::forScreenshot(const QString& port,
                                                              const QString& account,
                                                              const QString& password,
                                                              const QString& language) {
    quellit::applyStyle(QStringLiteral("Carbon"));
    auto client = std::make_unique<LoggedInClient>(port, account, password, language);
    if (!client->ok()) {
        QTextStream(stderr) << client->error() << '\n';
        return nullptr;
    }
    // The connection is closed again after a successful login, before the client is handed out.
    client->main()->con1->close();
    return client;
}

// The main window goes first, while the client state and directory it may still use are in place.
LoggedInClient::~LoggedInClient() {
    m_main.reset();
    ResetClientState();
    SetClientIniDirectory(QString());
}

// False when there is no main window, or when it was not exposed within qWaitForWindowExposed's
// timeout.
bool LoggedInClient::showMain() {
    if (!m_main)
        return false;
    m_main->show();
    return QTest::qWaitForWindowExposed(m_main.get());
}
