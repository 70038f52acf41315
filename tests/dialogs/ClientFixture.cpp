/*
 * Gives each test a client of its own. The constructor clears the client's global state, points
 * the Client.ini lookup at a fresh temporary directory, optionally writes the file, and only then
 * builds the main window, which reads that file as it is created. The destructor undoes these
 * steps in reverse order. The free helpers build [Server] text, find a port with no listener, and
 * log the main window's connection on the way a login would, so that dialogs needing a session can
 * be exercised.
 */
#include "tests/dialogs/ClientFixture.h"

#include "platform/core/DsConnection.h"
#include "protocol/Statements.h"
#include "session/CommandUnit.h"

#include <QFile>
#include <QTcpServer>
#include <QtTest>

ClientFixture::ClientFixture(const QByteArray& iniText) {
    ResetClientState();
    SetClientIniDirectory(m_dir.path());
    // A null array writes no file at all, while an empty but non-null one creates an empty
    // Client.ini; a short or failed write stops the whole test run.
    if (!iniText.isNull()) {
        QFile file(iniPath());
        if (!file.open(QIODevice::WriteOnly) || file.write(iniText) != iniText.size())
            qFatal("cannot write the test's Client.ini");
    }
    // Built last, because its creation reads the ini file that was just written into the directory
    // set above.
    m_main = std::make_unique<TCMainForm>();
}

ClientFixture::~ClientFixture() {
    // Dialogs a test left behind go before the main window they reach.
    m_main.reset();
    // Runs after the main window is gone, so no window still holds the state being cleared.
    ResetClientState();
    // Gives the owner write permission again after makeIniReadOnly, so the read-only file does not
    // get in the way when the temporary directory is removed.
    QFile::setPermissions(iniPath(), QFile::ReadOwner | QFile::WriteOwner);
    SetClientIniDirectory(QString());
}

QString ClientFixture::iniPath() const {
    return m_dir.filePath(QStringLiteral("Client.ini"));
}

QByteArray ClientFixture::iniBytes() const {
    QFile file(iniPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList ClientFixture::iniLines() const {
    QStringList lines = QString::fromUtf8(iniBytes()).split(QLatin1Char('\n'));
    // split on a final LF leaves one empty string at the end; "a\nb\n" gives "a", "b" rather than
    // "a", "b", "".
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

void ClientFixture::makeIniReadOnly() {
    QFile::setPermissions(iniPath(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
}

QByteArray serverIni(const QString& port) {
    return "[Server]\nHostName=127.0.0.1\nPort=" + port.toLatin1() + '\n';
}

// Port 0 lets the system pick a free port, which is closed again at once; afterwards nothing in
// this process listens on it.
QString closedPort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        qFatal("cannot find a free port");
    const QString port = QString::number(probe.serverPort());
    probe.close();
    return port;
}

// Needs a live main window, since it works on CMainForm's connection and table. The result is true
// when the login statement put at least one row into fdmtbl1.
bool openSession(const QString& port, const QString& name, const QString& password) {
    quellit::DsConnection* con = CMainForm->con1;
    con->setDriverName(QStringLiteral("DataSnap"));
    con->setParam(QStringLiteral("HostName"), QStringLiteral("127.0.0.1"));
    con->setParam(QStringLiteral("Port"), port);
    con->open();
    quellit::selectInto(con,
                        quellit::protocol::buildStatement(quellit::protocol::Statement::LoginCheck,
                                                          {name, password}),
                        CMainForm->fdmtbl1);
    return !CMainForm->fdmtbl1.isEmpty();
}
