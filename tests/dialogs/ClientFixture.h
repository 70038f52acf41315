#pragma once

#include "app/CMainUnit.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// One client as the operator would run it: a Client.ini of its own (through SetClientIniDirectory)
// and a real main window, whose creation reads the file and opens the connection.
class ClientFixture final {
  public:
    // iniText is written to Client.ini first, unless it is null (no file at all).
    explicit ClientFixture(const QByteArray& iniText);
    ~ClientFixture();

    QString iniPath() const;
    QByteArray iniBytes() const;
    // The file's lines without a trailing empty one, so tests need not care about the last LF.
    QStringList iniLines() const;
    void makeIniReadOnly();

    TCMainForm* main() const { return m_main.get(); }

  private:
    QTemporaryDir m_dir;
    std::unique_ptr<TCMainForm> m_main;
};

// [Server] lines that point the client at a port on this machine.
QByteArray serverIni(const QString& port);

// A port on 127.0.0.1 that nothing listens on.
QString closedPort();

// Logs the main window's connection on as the account, as a login would, so that the server
// answers the class's statements. Returns false when the server found no such account.
bool openSession(const QString& port, const QString& name, const QString& password);
