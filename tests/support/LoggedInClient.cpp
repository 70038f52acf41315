#include "tests/support/LoggedInClient.h"

#include "protocol/Statements.h"
#include "tests/support/TestServer.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using quellit::protocol::buildStatement;
using quellit::protocol::Statement;

LoggedInClient::LoggedInClient(const TestServer& server, const QString& account,
                               const QString& password, int language) {
    ResetClientState();
    SetClientIniDirectory(m_dir.path());
    QFile ini(QDir(m_dir.path()).filePath(QStringLiteral("Client.ini")));
    if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    ini.write(QStringLiteral("[Server]\nHostName=127.0.0.1\nPort=%1\n[Language]\nId=%2\n")
                  .arg(server.portText())
                  .arg(language)
                  .toUtf8());
    ini.close();

    m_main = std::make_unique<TCMainForm>();
    try {
        quellit::MemTable row;
        quellit::selectInto(m_main->con1,
                            buildStatement(Statement::LoginCheck, {account, password}), row);
        if (row.isEmpty())
            return;
        Cur_Class_Id = row.field(1);
        Cur_User_Name = row.field(2);
        Cur_User_Pass = row.field(3);
        m_ok = true;
    } catch (...) {
    }
}

LoggedInClient::~LoggedInClient() {
    m_main.reset();
    ResetClientState();
    SetClientIniDirectory(QString());
}

bool LoggedInClient::showMain() {
    if (!m_main)
        return false;
    m_main->show();
    return QTest::qWaitForWindowExposed(m_main.get());
}
