#pragma once

#include "meterserver/ConnectionBudget.h"
#include "meterserver/Credentials.h"
#include "meterserver/Log.h"
#include "meterserver/LoginThrottle.h"
#include "meterserver/SessionRegistry.h"

#include <atomic>

namespace quellit::meterserver {

class ConnectionPool;
class LongAnswers;
class PasswordChecks;

// What every connection of one server shares.
struct ServerContext {
    ServerContext(QByteArray secret, ConnectionPool& sharedPool, const ListenerLimits& serveLimits)
        : signer(std::move(secret)), pool(sharedPool), limits(serveLimits), budget(serveLimits) {}

    TokenSigner signer;
    LoginThrottle throttle;
    ConnectionPool& pool;
    RefusalLog refusals;
    const ListenerLimits limits;
    ConnectionBudget budget;
    SessionRegistry sessions;
    PasswordChecks* checks = nullptr;
    LongAnswers* longAnswers = nullptr;
    std::atomic<bool> trimDue{false}; // a connection closed since memory was last trimmed
};

// Longest account name or password the server checks; longer ones are refused unhashed.
inline constexpr qsizetype MaxCredentialLength = 256;

} // namespace quellit::meterserver
