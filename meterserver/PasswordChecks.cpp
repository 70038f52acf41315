/*
 * Runs password checks on a fixed set of worker threads, fed through the login queue. submit()
 * gives each job a ticket, enters it into m_queue under m_mutex, and keeps the job in m_jobs until
 * a worker takes it. Workers ask the queue what to start, what to refuse and when to wake; they
 * run check() outside the lock, report the outcome back to the queue, then call the job's done
 * callback. check() reads the account from a pooled connection and verifies through
 * verifyRemembered. That function skips verifyPassword when a keyed digest of the same hash and
 * password was proved right within the last ten minutes.
 */
#include "meterserver/PasswordChecks.h"

#include "meterserver/ConnectionPool.h"
#include "meterserver/Credentials.h"

#include <sodium.h>

namespace quellit::meterserver {

namespace {

using Clock = LoginThrottle::Clock;

// A proved pair is trusted this long. With 4096 entries, expired ones are dropped first, and if
// every entry is still fresh the whole map is cleared.
constexpr std::chrono::minutes RememberFor{10};
constexpr qsizetype MaxRemembered = 4096;

} // namespace

PasswordChecks::PasswordChecks(ConnectionPool& pool, LoginThrottle& throttle, int threads)
    : m_pool(pool), m_queue(throttle) {
    // A fresh random key for each object, so its remembered digests cannot be matched against any
    // digest made outside it, and they end with it.
    randombytes_buf(m_key, sizeof m_key);
    // At least one worker, even when threads is zero or negative.
    for (int i = 0; i < std::max(1, threads); ++i)
        m_threads.emplace_back([this] { work(); });
}

PasswordChecks::~PasswordChecks() {
    stop();
}

// A second call, including the destructor's after an explicit stop(), returns at once. Threads are
// joined outside the lock because each worker needs m_mutex to finish.
void PasswordChecks::stop() {
    {
        const std::lock_guard lock(m_mutex);
        if (m_stopping && m_threads.empty())
            return;
        m_stopping = true;
    }
    m_changed.notify_all();
    for (std::thread& t : m_threads)
        t.join();
    m_threads.clear();
}

// A refused job (queue full or throttled, or already stopping) gets RefusedUnchecked at once on
// the caller's thread, after the lock is released. done may therefore run here as well as on a
// pool thread.
void PasswordChecks::submit(PasswordJob job) {
    std::unique_lock lock(m_mutex);
    const quint64 ticket = m_nextTicket++;
    const bool queued = !m_stopping && m_queue.add({ticket, job.name, job.address, Clock::now()});
    if (!queued) {
        lock.unlock();
        job.done(PasswordOutcome{PasswordOutcome::RefusedUnchecked, {}, false, {}});
        return;
    }
    m_jobs.insert(ticket, std::move(job));
    lock.unlock();
    m_changed.notify_one();
}

void PasswordChecks::work() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        // The first worker to see the flag refuses every waiting job; the others find the queue
        // empty and return.
        if (m_stopping) {
            std::vector<PasswordJob> left;
            for (const LoginQueue::Attempt& a : m_queue.takeAll())
                left.push_back(m_jobs.take(a.ticket));
            lock.unlock();
            for (PasswordJob& j : left)
                j.done(PasswordOutcome{PasswordOutcome::RefusedUnchecked, {}, false, {}});
            return;
        }
        LoginQueue::Decision d = m_queue.next(Clock::now());
        if (!d.refused.empty()) {
            std::vector<PasswordJob> refused;
            for (const LoginQueue::Attempt& a : d.refused)
                refused.push_back(m_jobs.take(a.ticket));
            // done callbacks run without the lock, so they may take time or submit again without
            // deadlocking.
            lock.unlock();
            for (PasswordJob& j : refused)
                j.done(PasswordOutcome{PasswordOutcome::RefusedUnchecked, {}, false, {}});
            lock.lock();
            continue;
        }
        // With nothing to start, the worker sleeps until the time the queue named, or until the
        // next notify. A spurious wake just asks the queue again.
        if (!d.start) {
            if (d.wake)
                m_changed.wait_until(lock, *d.wake);
            else
                m_changed.wait(lock);
            continue;
        }
        const LoginQueue::Attempt attempt = *d.start;
        PasswordJob job = m_jobs.take(attempt.ticket);
        // The check runs unlocked so other workers can start their own checks meanwhile.
        lock.unlock();
        PasswordOutcome outcome = check(job);
        lock.lock();
        // A database error is reported as Undecided, so the throttle counts it neither as right
        // nor as wrong.
        m_queue.finished(attempt,
                         outcome.result == PasswordOutcome::Right ? LoginQueue::Outcome::Right
                         : outcome.result == PasswordOutcome::Wrong
                             ? LoginQueue::Outcome::Wrong
                             : LoginQueue::Outcome::Undecided,
                         Clock::now());
        lock.unlock();
        // Another thread may now take a check of the same account.
        m_changed.notify_all();
        job.done(std::move(outcome));
        lock.lock();
    }
}

// A throw on the first attempt repeats the whole check on a freshly acquired connection, even one
// thrown after the password was verified. A throw on the second attempt returns DatabaseError with
// the exception's text.
PasswordOutcome PasswordChecks::check(const PasswordJob& job) {
    PasswordOutcome outcome;
    // A connection that broke while idle (database restarted) gets one more try on a fresh one;
    // either way a database failure is never taken for a wrong password.
    for (int attempt = 0;; ++attempt) {
        try {
            auto db = m_pool.acquire();
            std::optional<Account> account = db->accountByName(job.name);
            // An account found under the name but with a different id than the session's is
            // treated like an unknown name.
            if (account && job.accountId && account->id != *job.accountId)
                account.reset();
            // An unknown name still goes through verifyAgainstNothing before it counts as wrong.
            const bool right = account ? verifyRemembered(*account, job.password)
                                       : (verifyAgainstNothing(job.password), false);
            if (!right) {
                outcome.result = PasswordOutcome::Wrong;
                return outcome;
            }
            outcome.result = PasswordOutcome::Right;
            // The new hash is made only after the old password proved right. The storing callback
            // sees it before replacePasswordHash, whose result becomes outcome.updated.
            if (job.newPassword) {
                const QByteArray hash = hashPassword(*job.newPassword);
                if (job.storing)
                    job.storing(hash);
                outcome.updated = db->replacePasswordHash(account->id, account->passwordHash, hash);
                if (outcome.updated)
                    account->passwordHash = hash;
            }
            outcome.account = std::move(account);
            return outcome;
        } catch (const std::exception& e) {
            if (attempt == 0)
                continue;
            outcome.result = PasswordOutcome::DatabaseError;
            outcome.error = QString::fromUtf8(e.what());
            return outcome;
        }
    }
}

// The key is the stored hash, a NUL, then the password, digested with keyed BLAKE2b. A changed
// hash or password therefore never matches an old entry.
bool PasswordChecks::verifyRemembered(const Account& account, const QString& password) {
    const QByteArray pair = account.passwordHash + '\0' + password.toUtf8();
    QByteArray digest(crypto_generichash_BYTES, Qt::Uninitialized);
    crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), size_t(digest.size()),
                       reinterpret_cast<const unsigned char*>(pair.constData()),
                       size_t(pair.size()), m_key, sizeof m_key);
    const auto now = Clock::now();
    {
        const std::lock_guard lock(m_rememberedMutex);
        const auto it = m_remembered.constFind(digest);
        // A hit younger than ten minutes proves the password without verifyPassword. An older
        // entry is ignored here and overwritten below.
        if (it != m_remembered.cend() && now - *it < RememberFor)
            return true;
    }
    // Verified outside m_rememberedMutex so concurrent checks do not queue behind each other's
    // verifications.
    if (!verifyPassword(account.passwordHash, password))
        return false;
    const std::lock_guard lock(m_rememberedMutex);
    if (m_remembered.size() >= MaxRemembered)
        m_remembered.removeIf([&](const auto& it) { return now - it.value() >= RememberFor; });
    if (m_remembered.size() >= MaxRemembered)
        m_remembered.clear();
    // Inserting again renews the time of an existing entry.
    m_remembered.insert(digest, now);
    return true;
}

} // namespace quellit::meterserver
