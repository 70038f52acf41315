#include "meterserver/LoginThrottle.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace quellit::meterserver {

using std::chrono::milliseconds;

LoginThrottle::LoginThrottle() {
    // Keyed, so nobody can pick names that share one record on purpose.
    randombytes_buf(m_key, sizeof m_key);
}

quint64 LoginThrottle::digest(QByteArrayView bytes) const {
    unsigned char out[crypto_shorthash_BYTES];
    crypto_shorthash(out, reinterpret_cast<const unsigned char*>(bytes.data()),
                     static_cast<unsigned long long>(bytes.size()), m_key);
    quint64 value = 0;
    std::memcpy(&value, out, sizeof value);
    return value;
}

milliseconds LoginThrottle::delay(const Record& r, int freeAttempts) {
    // Attempts under way count as failures until decided, so a burst over many connections is
    // spaced just like the same attempts one after another.
    const int presumed = r.failures + r.inFlight;
    if (presumed < freeAttempts)
        return milliseconds(0);
    const int doublings = std::min(presumed - freeAttempts, 8);
    return std::min(FirstDelay * (1 << doublings), MaxDelay);
}

LoginThrottle::Record* LoginThrottle::live(Table& table, quint64 key, Clock::time_point now) {
    auto it = table.find(key);
    if (it != table.end() && now - it->last > Forget && it->inFlight == 0)
        *it = Record{};
    if (it == table.end()) {
        if (table.size() >= MaxRecords)
            return nullptr; // full of live records: the other table still slows this one down
        it = table.insert(key, Record{});
    }
    it->last = std::max(it->last, now);
    return &*it;
}

LoginThrottle::Admission LoginThrottle::admit(const QString& name, QByteArrayView address,
                                              Clock::time_point now) {
    const quint64 nameKey = digest(name.toUtf8());
    const quint64 addressKey = digest(address);
    std::lock_guard lock(m_mutex);
    maybePrune(now);
    Record* byAddress = live(m_addresses, addressKey, now);
    // An address with no failure lately and nothing under way skips the name's queue: an
    // operator who types the right password is not held up by someone guessing that name
    // elsewhere.
    const bool clean = byAddress && byAddress->failures == 0 && byAddress->inFlight == 0;
    Record* byName = live(m_names, nameKey, now);

    // Each queue is charged from its own turn: a long wait in one must not hold up the other's
    // further attempts (another name from the same address, the same name from elsewhere).
    const auto addressTurn = byAddress ? std::max(now, byAddress->nextFree) : now;
    const auto nameTurn = byName && !clean ? std::max(now, byName->nextFree) : now;
    Admission a;
    a.wait = std::chrono::duration_cast<milliseconds>(std::max(addressTurn, nameTurn) - now);
    if (a.wait > MaxWait) {
        a.refused = true;
        return a;
    }
    if (byAddress) {
        ++byAddress->inFlight;
        byAddress->nextFree = addressTurn + delay(*byAddress, FreeAttemptsPerAddress);
    }
    if (byName) {
        ++byName->inFlight;
        if (!clean)
            byName->nextFree = nameTurn + delay(*byName, FreeAttemptsPerName);
    }
    return a;
}

void LoginThrottle::decide(Table& table, quint64 key, bool failure, int freeAttempts,
                           Clock::time_point now) {
    Record* r = failure ? live(table, key, now) : nullptr;
    if (!failure) {
        if (const auto it = table.find(key); it != table.end())
            r = &*it;
    }
    if (!r)
        return;
    if (r->inFlight > 0)
        --r->inFlight;
    if (!failure)
        return;
    ++r->failures;
    r->last = now;
    // The wait counts from the failure, not from the start of the check.
    r->nextFree = std::max(r->nextFree, now + delay(*r, freeAttempts));
}

void LoginThrottle::makeRoom(Table& table, int freeAttempts, Clock::time_point now) {
    table.removeIf(
        [&](const auto& it) { return now - it.value().last > Forget && it.value().inFlight == 0; });
    if (table.size() >= MaxRecords * 9 / 10) {
        // Records that slow nothing down yet are the cheapest to lose.
        table.removeIf([&](const auto& it) {
            return it.value().failures < freeAttempts && it.value().inFlight == 0;
        });
    }
    table.squeeze();
}

void LoginThrottle::maybePrune(Clock::time_point now) {
    // A full sweep at most once a second, however fast the failures come.
    if ((m_names.size() < MaxRecords && m_addresses.size() < MaxRecords) ||
        now - m_lastPrune < std::chrono::seconds(1))
        return;
    m_lastPrune = now;
    makeRoom(m_names, FreeAttemptsPerName, now);
    makeRoom(m_addresses, FreeAttemptsPerAddress, now);
}

void LoginThrottle::failed(const QString& name, QByteArrayView address, Clock::time_point now) {
    const quint64 nameKey = digest(name.toUtf8());
    const quint64 addressKey = digest(address);
    std::lock_guard lock(m_mutex);
    decide(m_names, nameKey, true, FreeAttemptsPerName, now);
    decide(m_addresses, addressKey, true, FreeAttemptsPerAddress, now);
}

void LoginThrottle::succeeded(const QString& name, QByteArrayView address) {
    const quint64 nameKey = digest(name.toUtf8());
    const quint64 addressKey = digest(address);
    std::lock_guard lock(m_mutex);
    // Other attempts at the name may still be under way; their reservations stay.
    if (const auto it = m_names.find(nameKey); it != m_names.end()) {
        if (it->inFlight > 1) {
            it->failures = 0;
            --it->inFlight;
        } else {
            m_names.erase(it);
        }
    }
    // The address keeps its failures: logging in to an account of one's own must not buy
    // fresh guesses at others.
    decide(m_addresses, addressKey, false, FreeAttemptsPerAddress, Clock::now());
}

qsizetype LoginThrottle::recordCount() const {
    std::lock_guard lock(m_mutex);
    return m_names.size() + m_addresses.size();
}

} // namespace quellit::meterserver
