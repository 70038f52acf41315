/*
 * Runs a loopback TCP server on its own thread and hands each accepted connection, one at a time,
 * to the test's script. Unless Probe::PassedOn is given, the server answers the client's
 * Server.Health probe itself before the script runs. The constructor blocks until the thread has
 * listened on port 0 and reported the port it got. The destructor raises the shared stop flag and
 * joins. The static helpers wait in 20 ms steps so that every wait notices that flag.
 */
#include "FakeServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>

namespace {

// True when the client's first request was the probe, which is then answered.
bool answerProbe(QTcpSocket& socket, const std::atomic_bool& stopping) {
    // An empty line, from a client that left or a stopping server, parses to an empty object whose
    // method never matches, so the script is skipped.
    const QJsonObject request =
        QJsonDocument::fromJson(FakeServer::readLine(socket, stopping)).object();
    if (request.value(u"method").toString() != QLatin1String("Server.Health"))
        return false;
    FakeServer::send(socket, R"({"jsonrpc":"2.0","id":)" +
                                 QByteArray::number(request.value(u"id").toInteger()) +
                                 R"(,"result":true})"
                                 "\n");
    return true;
}

} // namespace

FakeServer::FakeServer(Script script, Probe probe) : m_script(std::move(script)), m_probe(probe) {
    std::promise<quint16> listening;
    auto port = listening.get_future();
    m_thread = std::thread([this, listening = std::move(listening)]() mutable {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        // Set only after listen, so port() is valid as soon as the constructor returns.
        listening.set_value(server.serverPort());
        while (!m_stopping) {
            if (!server.waitForNewConnection(20))
                continue;
            std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
            ++m_connections;
            if (m_probe == Probe::PassedOn || answerProbe(*socket, m_stopping))
                m_script(*socket, m_stopping);
            socket->close();
            ++m_finished;
        }
    });
    m_port = port.get();
}

FakeServer::~FakeServer() {
    m_stopping = true;
    m_thread.join();
}

QByteArray FakeServer::readLine(QTcpSocket& socket, const std::atomic_bool& stopping) {
    while (!socket.canReadLine()) {
        if (stopping || socket.state() != QAbstractSocket::ConnectedState)
            return {};
        socket.waitForReadyRead(20);
    }
    return socket.readLine();
}

void FakeServer::stayQuiet(QTcpSocket& socket, const std::atomic_bool& stopping) {
    while (!stopping && socket.state() == QAbstractSocket::ConnectedState) {
        socket.waitForReadyRead(20);
        socket.readAll();
    }
}

void FakeServer::send(QTcpSocket& socket, const QByteArray& bytes) {
    socket.write(bytes);
    while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(1000)) {
    }
}
