#include "meterserver/Listener.h"

#include "meterserver/ServerContext.h"
#include "meterserver/ServerLoop.h"
#include "protocol/AnswerWriter.h"
#include "protocol/Rpc.h"

#include <QHostAddress>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quellit::meterserver {

namespace {

// A client is counted by its address; IPv4 through an IPv6 socket counts as IPv4.
QString clientAddress(const QHostAddress& address) {
    bool v4 = false;
    const quint32 ip4 = address.toIPv4Address(&v4);
    return v4 ? QHostAddress(ip4).toString() : address.toString();
}

QHostAddress peerOf(int fd, quint16& port) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        return {};
    port = storage.ss_family == AF_INET6
               ? ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port)
               : ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
    return QHostAddress(reinterpret_cast<const sockaddr*>(&storage));
}

} // namespace

Listener::Listener(ServerContext& context, ServerLoops& loops, QObject* parent)
    : QTcpServer(parent), m_context(context), m_loops(loops) {
    // A burst of clients connecting at once must not be dropped by the kernel's queue.
    setListenBacklogSize(1024);
}

void Listener::refuse(int fd, const QString& address, const QString& peer, const QString& why) {
    m_context.refusals.add(address, QStringLiteral("%1 connection refused: %2").arg(peer, why),
                           RefusalLog::Clock::now());
    // One line the client can show, sent without waiting: a client that reads nothing must not
    // stall the accepting thread.
    const QByteArray line =
        protocol::AnswerWriter::errorLine("null", protocol::ErrorCode::ServerBusy, why);
    [[maybe_unused]] const auto sent =
        ::send(fd, line.constData(), size_t(line.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    // Unread bytes at close make the kernel reset the connection, which may drop the line.
    char scrap[4096];
    for (int i = 0; i < 16 && ::recv(fd, scrap, sizeof scrap, MSG_DONTWAIT) > 0; ++i) {
    }
    ::close(fd);
}

void Listener::incomingConnection(qintptr descriptor) {
    const int fd = int(descriptor);
    quint16 port = 0;
    const QString address = clientAddress(peerOf(fd, port));
    const QString peer = address + QLatin1Char(':') + QString::number(port);
    if (const auto refusal = m_context.budget.admit(address))
        return refuse(fd, address, peer, *refusal);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    m_loops.next().adopt(fd, address, peer);
}

} // namespace quellit::meterserver
