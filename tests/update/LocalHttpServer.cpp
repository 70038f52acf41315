/*
 * Serves files from one directory over HTTP on loopback for the update tests. Each accepted socket
 * collects its bytes in a dynamic property until the blank line ending the headers arrives. answer
 * then takes the path from the request line, counts the hit, checks Basic credentials when
 * requireLogin has set them, and writes a single response with "Connection: close" before hanging
 * up. A length registered by cutAfter makes the body shorter than the Content-Length it announces.
 * Sockets delete themselves once disconnected.
 */
#include "tests/update/LocalHttpServer.h"

#include <QDir>
#include <QFile>
#include <QTcpSocket>

LocalHttpServer::LocalHttpServer(QString root) : m_root(std::move(root)) {
    connect(&m_server, &QTcpServer::newConnection, this, &LocalHttpServer::onConnection);
    // Listening without a port picks any free one, which url reads back from serverPort.
    m_server.listen(QHostAddress::LocalHost);
}

QUrl LocalHttpServer::url(const QString& path) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1/%2").arg(m_server.serverPort()).arg(path));
}

void LocalHttpServer::requireLogin(const QString& user, const QString& password) {
    m_authorization = "Basic " + (user + u':' + password).toUtf8().toBase64();
}

void LocalHttpServer::onConnection() {
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            // The "request" property carries the bytes of earlier readyRead calls, so headers
            // split across several reads are joined before the end marker is searched.
            const QByteArray buffer = socket->property("request").toByteArray() + socket->readAll();
            socket->setProperty("request", buffer);
            const auto end = buffer.indexOf("\r\n\r\n");
            if (end >= 0)
                answer(socket, buffer.left(end));
        });
    }
}

void LocalHttpServer::answer(QTcpSocket* socket, const QByteArray& head) {
    const auto lines = head.split('\n');
    const auto requestLine = lines.value(0).trimmed().split(' ');
    // mid(1) drops the leading slash, so "GET /files/x HTTP/1.1" yields "files/x", the same key
    // that cutAfter and hits use. The hit is counted before the login check, so refused requests
    // count as well.
    const QString path = QString::fromUtf8(requestLine.value(1)).mid(1);
    ++m_hits[path];

    auto respond = [socket](const QByteArray& status, const QByteArray& extra,
                            const QByteArray& body, qint64 length) {
        // Content-Length comes from length, not from body, which lets a cut response promise more
        // bytes than it sends.
        socket->write("HTTP/1.1 " + status + "\r\nConnection: close\r\nContent-Length: " +
                      QByteArray::number(length) + "\r\n" + extra + "\r\n" + body);
        socket->disconnectFromHost();
    };

    if (!m_authorization.isEmpty()) {
        bool authorised = false;
        for (const auto& line : lines) {
            const auto colon = line.indexOf(':');
            // When several Authorization lines appear, the last one decides.
            if (line.left(colon).trimmed().toLower() == "authorization")
                authorised = line.mid(colon + 1).trimmed() == m_authorization;
        }
        if (!authorised) {
            respond("401 Unauthorized", "WWW-Authenticate: Basic realm=\"updates\"\r\n", {}, 0);
            return;
        }
    }

    QFile file(QDir(m_root).filePath(path));
    // Any path containing ".." is answered 404, whether or not the file exists.
    if (path.contains(u"..") || !file.open(QIODevice::ReadOnly)) {
        respond("404 Not Found", {}, {}, 0);
        return;
    }
    const QByteArray body = file.readAll();
    // Without a cut, left(body.size()) sends the whole file.
    respond("200 OK", "Content-Type: application/octet-stream\r\n",
            body.left(m_cuts.value(path, body.size())), body.size());
}
