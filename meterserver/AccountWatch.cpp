/*
 * A background thread ends the sessions of accounts that were disabled or removed or whose
 * password changed, including changes made by other servers. run gets an AccountSignal from
 * storage, checks once, and then waits on both the signal's descriptor and the stop eventfd. After
 * a signal it waits SettleMs, drains the signal and checks again. check asks the SessionRegistry
 * which accounts have sessions and compares each one with its stored row. The destructor writes
 * the eventfd, which every wait watches, and joins the thread.
 */
#include "meterserver/AccountWatch.h"

#include "meterserver/AccountCommands.h"
#include "meterserver/Credentials.h"
#include "meterserver/Log.h"
#include "meterserver/SessionRegistry.h"
#include "meterserver/Storage.h"

#include <QCoreApplication>

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace quellit::meterserver {

namespace {

// Changes come in bursts (a commit writes the log several times): one look after the burst.
constexpr int SettleMs = 100;
// After the signal itself broke (database restarted), the next try to set it up again.
constexpr int RetryMs = 1000;

} // namespace

AccountWatch::AccountWatch(Storage& storage, SessionRegistry& sessions)
    : m_storage(storage), m_sessions(sessions) {
    // Created before the thread starts, because run polls m_stop immediately.
    m_stop = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_thread = std::thread([this] { run(); });
}

AccountWatch::~AccountWatch() {
    ::eventfd_write(m_stop, 1);
    m_thread.join();
    ::close(m_stop);
}

void AccountWatch::run() {
    // Doubles as a sleep: it returns true as soon as the stop descriptor is written, and false
    // after waitMs. The eventfd is never read, so once written every later wait returns at once.
    const auto stopped = [this](int waitMs) {
        pollfd stop{m_stop, POLLIN, 0};
        return ::poll(&stop, 1, waitMs) > 0;
    };
    // Keeps repeated setup failures to one log line; success resets it, so the next outage is
    // logged once again.
    bool reported = false;
    for (;;) {
        std::unique_ptr<AccountSignal> signal;
        try {
            signal = m_storage.watchAccounts();
            reported = false;
        } catch (const std::exception& e) {
            if (!reported)
                logLine(QCoreApplication::translate(
                            "QuellitServer",
                            "cannot watch the accounts for changes by other servers: %1")
                            .arg(QString::fromUtf8(e.what())));
            reported = true;
            if (stopped(RetryMs))
                return;
            continue;
        }
        // Whatever changed while nobody watched.
        check();
        try {
            for (;;) {
                pollfd fds[2] = {{m_stop, POLLIN, 0}, {signal->descriptor(), POLLIN, 0}};
                // A poll error other than EINTR leaves the inner loop, and the signal is set up
                // anew after RetryMs.
                if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                    break;
                if (fds[0].revents)
                    return;
                if (!fds[1].revents)
                    continue;
                // The settle wait gathers a burst into one check and can still be cut short by
                // stop.
                if (stopped(SettleMs))
                    return;
                // Drained before check, so a change that arrives during the check makes the
                // descriptor readable again and is not missed.
                signal->drain();
                check();
            }
        } catch (const std::exception&) {
            // The signal broke: set it up anew.
        }
        if (stopped(RetryMs))
            return;
    }
}

void AccountWatch::check() {
    const std::vector<qint64> accounts = m_sessions.accounts();
    if (accounts.empty())
        return;
    try {
        const auto db = m_storage.connect();
        for (const qint64 id : accounts) {
            const auto account = db->accountById(id);
            // A missing row, meaning a removed account, is handled like a disabled one.
            if (!account || account->passwordHash.startsWith(DisabledMark))
                m_sessions.endSessions(id, SessionEnd::AccountDisabled);
            else
                m_sessions.endStale(id, passwordGeneration(account->passwordHash),
                                    SessionEnd::PasswordChanged);
        }
    } catch (const std::exception& e) {
        // A failed check is only logged; the next signal or reconnect checks again.
        logLine(QCoreApplication::translate("QuellitServer",
                                            "cannot check the accounts for changes: %1")
                    .arg(QString::fromUtf8(e.what())));
    }
}

} // namespace quellit::meterserver
