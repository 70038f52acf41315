/*
 * Throttles password checks with two tables of failure records, keyed by digests of the account
 * name and of the client address, under one mutex. LoginQueue drives it: for each waiting attempt
 * it asks turn() for the earliest allowed moment, calls started() when a check begins, and through
 * finished() reports failed() or succeeded(). Records expire lazily on lookup after Forget, and
 * failed() sweeps whole tables only once one is full.
 */
#include "meterserver/LoginThrottle.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace quellit::meterserver {

using std::chrono::milliseconds;

LoginThrottle::LoginThrottle() {
    // Keyed, so nobody can pick names that share one record on purpose.
    randombytes_buf(m_key, sizeof m_key);
}

// The key is the first 8 bytes of libsodium's keyed short hash, read in host byte order; two names
// that happen to get the same key share one record.
quint64 LoginThrottle::digest(QByteArrayView bytes) const {
    unsigned char out[crypto_shorthash_BYTES];
    crypto_shorthash(out, reinterpret_cast<const unsigned char*>(bytes.data()),
                     static_cast<unsigned long long>(bytes.size()), m_key);
    quint64 value = 0;
    std::memcpy(&value, out, sizeof value);
    return value;
}

// After the free attempts the delay doubles per failure from FirstDelay up to MaxDelay. For a name
// (3 free), 3 failures give 500 ms, 5 give 2000 ms, and 7 or more give 8000 ms. Capping the shift
// at 8 bounds the product before the min is taken.
milliseconds LoginThrottle::delay(const Record& r, int freeAttempts) {
    if (r.failures < freeAttempts)
        return milliseconds(0);
    const int doublings = std::min(r.failures - freeAttempts, 8);
    return std::min(FirstDelay * (1 << doublings), MaxDelay);
}

// Lazy expiry: a record untouched for longer than Forget is erased here and reads as never seen.
LoginThrottle::Record* LoginThrottle::find(Table& table, quint64 key, Clock::time_point now) {
    const auto it = table.find(key);
    if (it == table.end())
        return nullptr;
    if (now - it->last > Forget) {
        table.erase(it);
        return nullptr;
    }
    return &*it;
}

LoginThrottle::Record* LoginThrottle::live(Table& table, quint64 key, Clock::time_point now) {
    if (Record* r = find(table, key, now)) {
        r->last = std::max(r->last, now);
        return r;
    }
    if (table.size() >= MaxRecords)
        return nullptr; // full of live records: the other table still slows this one down
    Record& r = *table.insert(key, Record{});
    r.last = now;
    return &r;
}

// For example, an address with no record or zero failures gets at == now, unless its own nextFree
// lies ahead, whatever the name's record says.
LoginThrottle::Clock::time_point LoginThrottle::turn(const QString& name, QByteArrayView address,
                                                     Clock::time_point now) {
    const quint64 nameKey = digest(name.toUtf8());
    const quint64 addressKey = digest(address);
    std::lock_guard lock(m_mutex);
    const Record* byAddress = find(m_addresses, addressKey, now);
    const bool clean = !byAddress || byAddress->failures == 0;
    const Record* byName = clean ? nullptr : find(m_names, nameKey, now);
    Clock::time_point at = now;
    if (byAddress)
        at = std::max(at, byAddress->nextFree);
    if (byName)
        at = std::max(at, byName->nextFree);
    return at;
}

// Each start pushes nextFree one delay past the later of its old value and now. So two checks
// allowed at the same moment with a 2000 ms delay start 2000 ms apart. Records still within their
// free attempts add nothing.
void LoginThrottle::started(const QString& name, QByteArrayView address, Clock::time_point now) {
    const quint64 nameKey = digest(name.toUtf8());
    const quint64 addressKey = digest(address);
    std::lock_guard lock(m_mutex);
    // Only records that already slow something down are touched: a clean start leaves nothing.
    Record* byAddress = find(m_addresses, addressKey, now);
    const bool clean = !byAddress || byAddress->failures == 0;
    if (byAddress)
        byAddress->nextFree =
            std::max(byAddress->nextFree, now) + delay(*byAddress, FreeAttemptsPerAddress);
    if (Record* byName = find(m_names, nameKey, now); byName && !clean)
        byName->nextFree = std::max(byName->nextFree, now) + delay(*byName, FreeAttemptsPerName);
}

void LoginThrottle::failed(const QString& name, QByteArrayView address, Clock::time_point now) {
    const quint64 nameKey = digest(name.toUtf8());
    const quint64 addressKey = digest(address);
    std::lock_guard lock(m_mutex);
    // Pruning first gives live() room when a table was full.
    maybePrune(now);
    for (auto [table, key, freeAttempts] : {std::tuple{&m_names, nameKey, FreeAttemptsPerName},
                                            {&m_addresses, addressKey, FreeAttemptsPerAddress}}) {
        Record* r = live(*table, key, now);
        if (!r)
            continue;
        ++r->failures;
        // The wait counts from the failure, not from the start of the check.
        r->nextFree = std::max(r->nextFree, now + delay(*r, freeAttempts));
    }
}

void LoginThrottle::succeeded(const QString& name, QByteArrayView address, Clock::time_point now) {
    const quint64 nameKey = digest(name.toUtf8());
    std::lock_guard lock(m_mutex);
    // The address keeps its failures: logging in to an account of one's own must not buy fresh
    // guesses at others.
    Q_UNUSED(address);
    Q_UNUSED(now);
    m_names.remove(nameKey);
}

// Expired records go first. If the table is still at 90 % of MaxRecords (90 000 of 100 000),
// records within their free attempts go too. squeeze then releases the hash's spare memory.
void LoginThrottle::makeRoom(Table& table, int freeAttempts, Clock::time_point now) {
    table.removeIf([&](const auto& it) { return now - it.value().last > Forget; });
    if (table.size() >= MaxRecords * 9 / 10) {
        // Records that slow nothing down yet are the cheapest to lose.
        table.removeIf([&](const auto& it) { return it.value().failures < freeAttempts; });
    }
    table.squeeze();
}

// Runs only when at least one table has reached MaxRecords, and then sweeps both.
void LoginThrottle::maybePrune(Clock::time_point now) {
    // A full sweep at most once a second, however fast the failures come.
    if ((m_names.size() < MaxRecords && m_addresses.size() < MaxRecords) ||
        now - m_lastPrune < std::chrono::seconds(1))
        return;
    m_lastPrune = now;
    makeRoom(m_names, FreeAttemptsPerName, now);
    makeRoom(m_addresses, FreeAttemptsPerAddress, now);
}

qsizetype LoginThrottle::recordCount() const {
    std::lock_guard lock(m_mutex);
    return m_names.size() + m_addresses.size();
}

bool LoginQueue::add(Attempt attempt) {
    if (m_waiting.size() >= MaxWaiting)
        return false;
    m_waiting.push_back(std::move(attempt));
    return true;
}

LoginQueue::Decision LoginQueue::next(Clock::time_point now) {
    Decision d;
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        // An attempt that came 3 s ago and now faces an 8 s wait is refused, since its turn lands
        // 11 s after it came, past MaxWait.
        if (m_throttle.turn(it->name, it->address, now) > it->came + MaxWait) {
            d.refused.push_back(std::move(*it));
            it = m_waiting.erase(it);
        } else {
            ++it;
        }
    }
    int best = std::numeric_limits<int>::max();
    auto chosen = m_waiting.end();
    // Picks the ready attempt whose name and address have the fewest checks running. The strict <
    // keeps the earliest-queued one on ties, and the scan stops once one with none running is
    // found. Attempts still held by the throttle set wake to the earliest of their turns.
    for (auto it = m_waiting.begin(); it != m_waiting.end() && best > 0; ++it) {
        const Clock::time_point at = m_throttle.turn(it->name, it->address, now);
        if (at > now) {
            d.wake = d.wake ? std::min(*d.wake, at) : at;
            continue;
        }
        if (m_runningByName.value(it->name) >= MaxRunningPerName)
            continue; // woken again when one of them finishes
        const int running = m_runningByAddress.value(it->name).value(it->address);
        if (running < best) {
            best = running;
            chosen = it;
        }
    }
    if (chosen != m_waiting.end()) {
        Attempt a = std::move(*chosen);
        m_waiting.erase(chosen);
        ++m_runningByName[a.name];
        ++m_runningByAddress[a.name][a.address];
        m_throttle.started(a.name, a.address, now);
        d.start = std::move(a);
        d.wake.reset(); // the caller asks again at once
    }
    return d;
}

// A count that drops to zero is erased, so both hashes hold only names and addresses with checks
// running. Undecided leaves the throttle untouched.
void LoginQueue::finished(const Attempt& attempt, Outcome outcome, Clock::time_point now) {
    if (const auto it = m_runningByName.find(attempt.name); it != m_runningByName.end()) {
        if (--*it <= 0)
            m_runningByName.erase(it);
    }
    if (auto byName = m_runningByAddress.find(attempt.name); byName != m_runningByAddress.end()) {
        if (const auto it = byName->find(attempt.address); it != byName->end() && --*it <= 0)
            byName->erase(it);
        if (byName->isEmpty())
            m_runningByAddress.erase(byName);
    }
    if (outcome == Outcome::Wrong)
        m_throttle.failed(attempt.name, attempt.address, now);
    else if (outcome == Outcome::Right)
        m_throttle.succeeded(attempt.name, attempt.address, now);
}

std::vector<LoginQueue::Attempt> LoginQueue::takeAll() {
    std::vector<Attempt> all(std::make_move_iterator(m_waiting.begin()),
                             std::make_move_iterator(m_waiting.end()));
    m_waiting.clear();
    return all;
}

} // namespace quellit::meterserver
