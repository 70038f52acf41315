/*
 * Turns a broker URL and a password file into the parts of a BrokerAddress. When either is
 * unusable it returns nullopt with a readable problem.
 */
#include "meterserver/BrokerAddress.h"

#include <QCoreApplication>
#include <QFile>
#include <QUrl>

namespace quellit::meterserver {

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("QuellitServer", text);
}

} // namespace

std::optional<BrokerAddress> parseBrokerUrl(const QString& url, QString& problem) {
    const QUrl u(url, QUrl::StrictMode);
    BrokerAddress a;
    // Only the first failing check sets the problem, in this order: scheme, host, a password in
    // the URL, then path, query or fragment.
    a.tls = u.scheme() == QLatin1String("mqtts");
    if (!a.tls && u.scheme() != QLatin1String("mqtt"))
        problem = tr("%1 is not a broker URL; write mqtt://user@host:1883 or "
                     "mqtts://user@host:8883")
                      .arg(url);
    else if (!u.isValid() || u.host().isEmpty())
        problem = tr("%1 names no broker host").arg(url);
    else if (!u.password().isEmpty())
        problem = tr("a password in the broker URL would show in the process list; put it in a "
                     "file and give --mqtt-password-file FILE");
    else if (!u.path().isEmpty() || u.hasQuery() || u.hasFragment())
        problem = tr("%1: the broker URL takes no path or query").arg(url);
    if (!problem.isEmpty())
        return std::nullopt;
    a.host = u.host();
    a.user = u.userName();
    // Without a port the scheme decides: 1883 for mqtt and 8883 for mqtts.
    const int port = u.port(a.tls ? 8883 : 1883);
    if (port <= 0 || port > 65535) {
        problem = tr("%1: the port must be from 1 to 65535").arg(url);
        return std::nullopt;
    }
    a.port = quint16(port);
    return a;
}

std::optional<QString> readPasswordFile(const QString& path, QString& problem) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        problem = tr("cannot read the broker password from %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    QByteArray line = file.readLine(4096);
    // Trailing CR and LF are removed, so a file saved with either line ending gives the same
    // password. An empty file gives an empty password, not a problem.
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

} // namespace quellit::meterserver
