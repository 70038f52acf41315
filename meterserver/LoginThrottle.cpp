#include "meterserver/LoginThrottle.h"

#include <algorithm>

namespace quellit::meterserver {

std::chrono::milliseconds LoginThrottle::delayFor(const QString& name, Clock::time_point now) {
    std::lock_guard lock(m_mutex);
    const auto found = m_records.constFind(name);
    if (found == m_records.cend() || now - found->last > Forget || found->failures < FreeAttempts)
        return std::chrono::milliseconds(0);
    const int doublings = std::min(found->failures - FreeAttempts, 8);
    return std::min(FirstDelay * (1 << doublings), MaxDelay);
}

void LoginThrottle::failed(const QString& name, Clock::time_point now) {
    std::lock_guard lock(m_mutex);
    if (m_records.size() > 10000)
        prune(now);
    Record& r = m_records[name];
    if (now - r.last > Forget)
        r.failures = 0;
    ++r.failures;
    r.last = now;
}

void LoginThrottle::succeeded(const QString& name) {
    std::lock_guard lock(m_mutex);
    m_records.remove(name);
}

void LoginThrottle::prune(Clock::time_point now) {
    m_records.removeIf([&](const auto& it) { return now - it.value().last > Forget; });
}

} // namespace quellit::meterserver
