/*
 * Relays loopback TCP connections to an upstream port on one thread and records every byte. The
 * constructor binds a listener to a free loopback port and starts run(), which polls the listener
 * and each client/server pair, accepts a client by dialing upstream, and copies data across while
 * appending it to a buffer that captured() reads under the mutex. The destructor sets the stop
 * flag, which the loop sees within one poll timeout, then joins the thread.
 */
#include "tests/support/TcpRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

sockaddr_in loopback(quint16 port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace

TcpRelay::TcpRelay(quint16 upstreamPort) : m_upstream(upstreamPort) {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 asks the kernel for a free port, and getsockname then reads the chosen one back into
    // the same address.
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(m_listen, 16) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("relay cannot listen");
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { run(); });
}

TcpRelay::~TcpRelay() {
    m_stop = true;
    m_thread.join();
    ::close(m_listen);
}

QByteArray TcpRelay::captured() const {
    std::lock_guard lock(m_mutex);
    return m_captured;
}

void TcpRelay::run() {
    struct Pair {
        int client;
        int server;
    };
    std::vector<Pair> pairs;
    while (!m_stop) {
        // Rebuilt on each pass: entry 0 is the listener, then the client and server of pair i sit
        // at 1+2i and 2+2i.
        std::vector<pollfd> fds{{m_listen, POLLIN, 0}};
        for (const Pair& p : pairs) {
            fds.push_back({p.client, POLLIN, 0});
            fds.push_back({p.server, POLLIN, 0});
        }
        // A timeout loops back, so the stop flag is checked at least every 50 ms.
        if (::poll(fds.data(), fds.size(), 50) <= 0)
            continue;
        const std::size_t polled = pairs.size(); // a pair accepted now has no poll entries yet
        if (fds[0].revents & POLLIN) {
            const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_in up = loopback(m_upstream);
            // A client whose upstream connect fails is closed at once.
            if (client >= 0 && server >= 0 &&
                ::connect(server, reinterpret_cast<const sockaddr*>(&up), sizeof up) == 0) {
                pairs.push_back({client, server});
            } else {
                ::close(client);
                ::close(server);
            }
        }
        for (std::size_t i = 0; i < polled; ++i) {
            bool closed = false;
            for (int side = 0; side < 2; ++side) {
                const pollfd& f = fds[1 + 2 * i + side];
                // Hang-ups and errors also reach recv, whose 0 or -1 then closes the pair.
                if (!(f.revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                char buffer[64 * 1024];
                const ssize_t n = ::recv(f.fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n <= 0) {
                    closed = true;
                    break;
                }
                {
                    std::lock_guard lock(m_mutex);
                    // Both directions go into one buffer in arrival order, so captured()
                    // interleaves them.
                    m_captured.append(buffer, n);
                }
                const int to = side == 0 ? pairs[i].server : pairs[i].client;
                // send may take only part of the data, so it loops until all n bytes are out.
                for (ssize_t sent = 0; sent < n;) {
                    const ssize_t w = ::send(to, buffer + sent, size_t(n - sent), MSG_NOSIGNAL);
                    if (w <= 0) {
                        closed = true;
                        break;
                    }
                    sent += w;
                }
            }
            if (closed) {
                ::close(pairs[i].client);
                ::close(pairs[i].server);
                // Marked rather than erased, so the indices into fds stay valid for the rest of
                // the pass.
                pairs[i].client = pairs[i].server = -1;
            }
        }
        std::erase_if(pairs, [](const Pair& p) { return p.client < 0; });
    }
    for (const Pair& p : pairs) {
        ::close(p.client);
        ::close(p.server);
    }
}
