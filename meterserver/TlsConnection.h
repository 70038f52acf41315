#pragma once

#include <QString>

#include <atomic>

namespace quellit::meterserver {

struct ServerContext;
struct ListenerLimits;

// Serves one accepted socket whose client speaks TLS, with the same limits as a plain one.
// The socket stays open for the caller to close.
void serveTlsConnection(int fd, const QString& peer, const QString& address, ServerContext& context,
                        const ListenerLimits& limits, const std::atomic<bool>& stopping);

} // namespace quellit::meterserver
