/*
 * Sets up one client for GUI tests. Each constructor resets the shared client state and points the
 * Client.ini directory at the fixture's own temporary folder, writes the file, and only then
 * creates TCMainForm. The logging-in constructors add a [Language] line, run the LoginCheck
 * statement on the main window's connection and copy the returned row into the client-state
 * globals, which ok() and error() report on. The destructor undoes this in reverse order: main
 * window, client state, file permissions, then the directory setting. Free helpers build [Server]
 * lines, find a port nothing listens on, and log an existing main window's connection on.
 */
#include "tests/support/ClientFixture.h"

#include "platform/core/DsConnection.h"
#include "platform/widgets/MessageSeam.h"
#include "platform/widgets/Style.h"
#include "protocol/Statements.h"
#include "session/CommandUnit.h"
#include "tests/support/TestServer.h"

#include <QFile>
#include <QTcpServer>
#include <QTextStream>
#include <QtTest>

using quellit::protocol::buildStatement;
using quellit::protocol::Statement;

ClientFixture::ClientFixture(const QByteArray& iniText) {
    writeIni(iniText);
    m_main = std::make_unique<TCMainForm>();
}

ClientFixture::ClientFixture(const TestServer& server, const QString& account,
                             const QString& password, int language) {
    logIn(server.portText(), account, password, QString::number(language));
}

ClientFixture::ClientFixture(const QString& port, const QString& account, const QString& password,
                             const QString& language) {
    logIn(port, account, password, language);
}

ClientFixture::~ClientFixture() {
    // Dialogs a test left behind go before the main window they reach.
    m_main.reset();
    ResetClientState();
    // Gives the owner read and write again, undoing makeIniReadOnly before the temporary directory
    // goes away.
    QFile::setPermissions(iniPath(), QFile::ReadOwner | QFile::WriteOwner);
    SetClientIniDirectory(QString());
}

void ClientFixture::writeIni(const QByteArray& iniText) {
    ResetClientState();
    SetClientIniDirectory(m_dir.path());
    // A null array writes no file, while an empty but non-null one writes an empty file.
    if (!iniText.isNull()) {
        QFile file(iniPath());
        // A short write counts as failure too, and qFatal ends the whole test run.
        if (!file.open(QIODevice::WriteOnly) || file.write(iniText) != iniText.size())
            qFatal("cannot write the test's Client.ini");
    }
}

void ClientFixture::logIn(const QString& port, const QString& account, const QString& password,
                          const QString& language) {
    writeIni(serverIni(port) + "[Language]\nId=" + language.toUtf8() + '\n');
    m_main = std::make_unique<TCMainForm>();
    try {
        quellit::MemTable row;
        quellit::selectInto(m_main->con1,
                            buildStatement(Statement::LoginCheck, {account, password}), row);
        // An empty result means the server knows no such account; m_ok stays false and the main
        // window is kept for the test to inspect.
        if (row.isEmpty()) {
            m_error = QStringLiteral("login refused");
            return;
        }
        Cur_Class_Id = row.field(1);
        Cur_User_Name = row.field(2);
        Cur_User_Pass = row.field(3);
        m_ok = true;
    } catch (const std::exception& e) {
        // Errors thrown by the connection become error() text instead of escaping the constructor.
        m_error = QStringLiteral("login failed: ") + QString::fromUtf8(e.what());
    } catch (...) {
        m_error = QStringLiteral("login failed");
    }
}

std::unique_ptr<ClientFixture> ClientFixture::forScreenshot(const QString& port,
                                                            const QString& account,
                                                            const QString& password,
                                                            const QString& language) {
    quellit::applyStyle(QStringLiteral("Carbon"));
    // Pointed at a server on purpose: its certificate is trusted and its wish for encryption met,
    // as an operator who checked the fingerprint would answer.
    const auto previous = quellit::MessageSeam::setHandler([](const quellit::ShownMessage& m) {
        // Answers Yes wherever Yes is offered and Ok otherwise; the previous handler is put back
        // once the login is done.
        return m.buttons.testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
    });
    auto client = std::make_unique<ClientFixture>(port, account, password, language);
    quellit::MessageSeam::setHandler(previous);
    if (!client->ok()) {
        QTextStream(stderr) << client->error() << '\n';
        return nullptr;
    }
    client->main()->con1->close();
    return client;
}

bool ClientFixture::showMain() {
    if (!m_main)
        return false;
    m_main->show();
    return QTest::qWaitForWindowExposed(m_main.get());
}

QString ClientFixture::iniPath() const {
    return m_dir.filePath(QStringLiteral("Client.ini"));
}

QByteArray ClientFixture::iniBytes() const {
    QFile file(iniPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// For example, "a\nb\n" gives ["a", "b"], and an empty or missing file gives an empty list.
QStringList ClientFixture::iniLines() const {
    QStringList lines = QString::fromUtf8(iniBytes()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

void ClientFixture::makeIniReadOnly() {
    // Read permission for owner, group and others, and write permission for nobody.
    QFile::setPermissions(iniPath(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
}

QByteArray serverIni(const QString& port) {
    return "[Server]\nHostName=127.0.0.1\nPort=" + port.toLatin1() + '\n';
}

// The listener is closed before returning, so nothing is bound to the port it reports.
QString closedPort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        qFatal("cannot find a free port");
    const QString port = QString::number(probe.serverPort());
    probe.close();
    return port;
}

// Works on the global CMainForm, so a main window must exist. The rows land in CMainForm->fdmtbl1,
// and a non-empty table counts as success.
bool openSession(const QString& port, const QString& name, const QString& password) {
    quellit::DsConnection* con = CMainForm->con1;
    con->setDriverName(QStringLiteral("DataSnap"));
    con->setParam(QStringLiteral("HostName"), QStringLiteral("127.0.0.1"));
    con->setParam(QStringLiteral("Port"), port);
    con->open();
    quellit::selectInto(con, buildStatement(Statement::LoginCheck, {name, password}),
                        CMainForm->fdmtbl1);
    return !CMainForm->fdmtbl1.isEmpty();
}
