/*
 * Opens the client settings file and points a DsConnection at the server with the host, the port
 * and the encryption settings from that file. ConfigureServerConnection copies Tls, Fingerprint
 * and CaFile from the [Server] section into connection parameters. It then installs two hooks that
 * ask the operator whether to trust a certificate fingerprint and whether to switch to encryption;
 * a Yes is written back through remember, so the next run reads it as a parameter. If
 * OpenClientIni has not run first, Ini_File is empty and all three parameters are set to an empty
 * string.
 */
#include "dialogs/ServerConnection.h"

#include "platform/core/DsConnection.h"
#include "platform/widgets/MessageSeam.h"
#include "session/ClientState.h"
#include "session/SharedObjects.h"

#include <QApplication>
#include <QFileInfo>

namespace {

const QString ServerSection = QStringLiteral("Server");

// Only an explicit Yes counts as agreement; any other result of the box is a refusal.
bool askYesNo(const QString& text) {
    return quellit::MessageSeam::show(QApplication::activeWindow(), text,
                                      quellit::MessageSeam::systemName(), QMessageBox::Question,
                                      QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

// The decision holds for this run even when the file cannot keep it.
void remember(const QString& key, const QString& value) {
    // The exception is swallowed so that the hook still returns the operator's answer and the
    // connection goes ahead.
    try {
        if (Ini_File)
            Ini_File->writeString(ServerSection, key, value);
    } catch (const std::exception&) {
    }
}

} // namespace

void OpenClientIni() {
    // Tested before Ini_File is replaced, so fresh means no file was there when this run began.
    const bool fresh = !QFileInfo::exists(ClientIniPath());
    Ini_File = std::make_unique<quellit::IniFile>(ClientIniPath());
    if (fresh)
        remember(QStringLiteral("Tls"), QStringLiteral("1"));
}

void ConfigureServerConnection(quellit::DsConnection& connection) {
    connection.setDriverName(QStringLiteral("DataSnap"));
    connection.setParam(QStringLiteral("HostName"), Server_Host);
    connection.setParam(QStringLiteral("Port"), Server_Port);
    // A missing key is passed as an empty string; for example, an existing file without Tls hands
    // the connection Tls="".
    for (const char* key : {"Tls", "Fingerprint", "CaFile"}) {
        const QString name = QString::fromLatin1(key);
        connection.setParam(name, Ini_File ? Ini_File->readString(ServerSection, name, QString())
                                           : QString());
    }
    connection.setTrustHook(
        [](const QString& host, const QString& port, const QString& fingerprint) {
            // Asked while the main window is being made, before it loads the stored language.
            ApplyStoredLanguage();
            const bool trusted =
                askYesNo(QCoreApplication::translate(
                             "ServerConnection",
                             "第一次连接服务器 %1:%2。\n服务器证书的 SHA-256 指纹是：\n%3\n\n"
                             "请向管理员核对这个指纹。信任这个证书并记住它吗？")
                             .arg(host, port, fingerprint));
            // Storing the fingerprint lets the next run pass it as the Fingerprint parameter, so
            // the question is not asked again.
            if (trusted)
                remember(QStringLiteral("Fingerprint"), fingerprint);
            return trusted;
        });
    // Called when the server accepts only encrypted connections; agreeing stores Tls=1 for later
    // runs.
    connection.setSwitchHook([](const QString& host, const QString& port) {
        ApplyStoredLanguage();
        const bool agreed =
            askYesNo(QCoreApplication::translate(
                         "ServerConnection",
                         "服务器 %1:%2 现在只接受加密连接。\n改用加密连接吗？以后的连接都会加密。")
                         .arg(host, port));
        if (agreed)
            remember(QStringLiteral("Tls"), QStringLiteral("1"));
        return agreed;
    });
}
