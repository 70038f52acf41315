/*
 * Runs the server as a child process, finds its port in its stderr log and reports how it ended.
 * start() launches it and polls the log for the listening line; once the line is found, watch()
 * starts a thread that waits on a pidfd and an eventfd and prints the log tail the moment the
 * server dies. stop() and kill() first wake and join that thread through the eventfd, then end the
 * process, and only stop() judges the exit through reportIfBad(). The free functions read a
 * process's memory figures and socket count from /proc.
 */
#include "tests/support/ServerProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

QString ServerProcess::defaultProgram() {
    const QString fromCtest = qEnvironmentVariable("QUELLIT_SERVER_BIN");
    if (!fromCtest.isEmpty())
        return fromCtest;
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("QuellitServer"));
}

ServerProcess::ServerProcess(QString program) : m_program(std::move(program)) {}

ServerProcess::~ServerProcess() {
    stop();
}

quint16 ServerProcess::start(const QStringList& args, const QString& logPath, quint16 port) {
    // A server left over from an earlier start is stopped and reported first, so one object never
    // holds two.
    stop();
    m_logPath = logPath;
    // Removing the old log keeps the listening line of a previous run from being matched.
    QFile::remove(logPath);
    m_process.setStandardErrorFile(logPath);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    // A test or bench that crashes must not leave its server running.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // Example: with no launcher and port 0 the command is the program, serve, the args, then
    // --port 0; with a launcher, its first word becomes the program started.
    QStringList command = m_launcher + QStringList{m_program, QStringLiteral("serve")} + args +
                          QStringList{QStringLiteral("--port"), QString::number(port)};
    const QString program = command.takeFirst();
    m_process.start(program, command);
    if (!m_process.waitForStarted(10000)) {
        m_process.waitForFinished(1000);
        qWarning("cannot start %s: %s", qPrintable(m_program), qPrintable(m_process.errorString()));
        return 0;
    }
    m_started = true;
    m_pid = m_process.processId();
    static const QRegularExpression listening(QStringLiteral("listening on [^\\s]*:(\\d+)"));
    // Migrations of a large database come first; a sanitized build is slower still.
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
        // The whole log is reread on each pass, so the line is found however the writes were
        // split.
        const auto match = listening.match(logText());
        if (match.hasMatch()) {
            m_port = quint16(match.captured(1).toUInt());
            watch();
            return m_port;
        }
        // Waits a little for the log to grow, and ends the wait at once when the server dies.
        if (m_process.waitForFinished(10))
            break;
    }
    if (running())
        qWarning("%s did not start listening within a minute", qPrintable(m_program));
    stop();
    return 0;
}

void ServerProcess::stop() {
    if (!m_started)
        return;
    // Cleared first, so a second stop(), or the destructor after kill(), does nothing.
    m_started = false;
    stopWatching();
    // Without an event loop the state may lag behind a server that already died; the exit
    // status below is the real one either way.
    const bool wasRunning = running();
    // A server that had already gone is not signalled, and reportIfBad then treats it as having
    // ended on its own.
    if (wasRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(30000)) {
            qWarning("%s did not stop on SIGTERM; killed", qPrintable(m_program));
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    reportIfBad(wasRunning);
    m_port = 0;
}

void ServerProcess::kill() {
    if (!m_started)
        return;
    m_started = false;
    stopWatching();
    // No report follows, since a staged SIGKILL would otherwise be reported as a crash.
    m_process.kill();
    m_process.waitForFinished(10000);
    m_port = 0;
}

void ServerProcess::reportIfBad(bool stoppedByUs) {
    // A launcher such as runuser passes our SIGTERM on and then ends by it itself: its end says
    // nothing about the server's.
    const bool telling = !(stoppedByUs && !m_launcher.isEmpty());
    const bool crashed = telling && m_process.exitStatus() == QProcess::CrashExit;
    const bool failed = telling && !crashed && m_process.exitCode() != 0;
    QString why;
    if (crashed)
        why = QStringLiteral("crashed");
    else if (failed)
        why = QStringLiteral("exited with code %1").arg(m_process.exitCode());
    else if (!stoppedByUs)
        why = QStringLiteral("had ended on its own");
    else if (QTest::currentTestFailed())
        why = QStringLiteral("was running while the test failed");
    if (why.isEmpty())
        return;
    // When the watcher has already printed the tail, the report only points back to it.
    if (m_diedWhileWatched)
        qWarning("QuellitServer (pid %lld) %s (its last lines are above)", m_pid, qPrintable(why));
    else
        qWarning("QuellitServer (pid %lld) %s; the last lines of its log %s:\n%s", m_pid,
                 qPrintable(why), qPrintable(m_logPath), qPrintable(logTail()));
    // A crash or a sanitizer's report fails the test even where the client side did not notice.
    if ((crashed || failed) && QTest::currentTestFunction() != nullptr)
        QTest::qFail(qPrintable(QStringLiteral("QuellitServer ") + why), __FILE__, __LINE__);
}

void ServerProcess::watch() {
    m_diedWhileWatched = false;
    // A pidfd turns readable when the process ends, so poll can wait for that together with the
    // eventfd that stopWatching() writes.
    const int process = int(::syscall(SYS_pidfd_open, pid_t(m_pid), 0));
    m_stopWatching = ::eventfd(0, EFD_CLOEXEC);
    if (process < 0 || m_stopWatching < 0) {
        if (process >= 0)
            ::close(process);
        return; // no watcher: the report comes when the server is stopped
    }
    m_watcher = std::thread([this, process] {
        pollfd fds[2] = {{process, POLLIN, 0}, {m_stopWatching, POLLIN, 0}};
        // Waits with no timeout, retrying only when a signal interrupts the wait.
        while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
        }
        // A death seen together with the stop request counts as a stop, and reportIfBad judges it
        // instead.
        if ((fds[0].revents & POLLIN) != 0 && (fds[1].revents & POLLIN) == 0) {
            m_diedWhileWatched = true;
            qWarning("QuellitServer (pid %lld) has died; the last lines of its log %s:\n%s", m_pid,
                     qPrintable(m_logPath), qPrintable(logTail()));
        }
        ::close(process);
    });
}

void ServerProcess::stopWatching() {
    if (m_watcher.joinable()) {
        const std::uint64_t one = 1;
        // Writing 1 makes the eventfd readable, which wakes the poll so the join cannot hang.
        if (::write(m_stopWatching, &one, sizeof one) != sizeof one)
            qWarning("cannot stop watching the server");
        m_watcher.join();
    }
    // Also closes an eventfd made while the pidfd failed and no thread was started.
    if (m_stopWatching >= 0)
        ::close(m_stopWatching);
    m_stopWatching = -1;
}

QString ServerProcess::logText() const {
    QFile file(m_logPath);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString ServerProcess::logTail(int lines) const {
    QStringList all = logText().split(QLatin1Char('\n'));
    // Trailing empty lines are dropped first, so a log ending in a newline still yields its last
    // real lines, 40 by default.
    while (!all.isEmpty() && all.last().isEmpty())
        all.removeLast();
    return all.mid(std::max<qsizetype>(0, all.size() - lines)).join(QLatin1Char('\n'));
}

ProcessMemory processMemory(qint64 pid) {
    ProcessMemory figures;
    QFile status(pid == 0 ? QStringLiteral("/proc/self/status")
                          : QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return figures;
    const auto kib = [](const QByteArray& line) {
        // Takes the first number after the colon: for a line "VmRSS:   5120 kB" that is 5120.
        return line.mid(line.indexOf(':') + 1).trimmed().split(' ').first().toLongLong();
    };
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            figures.rssKiB = kib(line);
        else if (line.startsWith("RssAnon:"))
            figures.rssAnonKiB = kib(line);
        else if (line.startsWith("VmHWM:"))
            figures.hwmKiB = kib(line);
    }
    return figures;
}

int openSockets(qint64 pid) {
    // Counts the descriptors in /proc/<pid>/fd whose link target begins with "socket:"; a missing
    // directory, as for an ended process, gives -1.
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    if (!fds.exists())
        return -1;
    int sockets = 0;
    char target[64];
    for (const QString& fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        const QByteArray path = QFile::encodeName(fds.filePath(fd));
        // readlink does not terminate the text, so the returned length bounds the view.
        const ssize_t size = ::readlink(path.constData(), target, sizeof target - 1);
        if (size > 0 && QByteArrayView(target, size).startsWith("socket:"))
            ++sockets;
    }
    return sockets;
}
