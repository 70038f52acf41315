/*
 * Runs a private Mosquitto broker process for tests. The constructor reserves a loopback port and
 * writes mosquitto.conf into a temporary directory. start() launches mosquitto on that file and
 * polls the port until it accepts connections, and stop() terminates it. The broker's stderr is
 * appended to broker.log in the same directory, which logText() reads back for warnings. publish()
 * and subscriberArgs() drive the mosquitto_pub and mosquitto_sub command-line tools against the
 * same port with MQTT 5 and QoS 1.
 */
#include "tests/support/Broker.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <csignal>
#include <pwd.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// The OS picks a free port; the port is released when probe is destroyed and is bound again only
// later, by mosquitto in start().
quint16 freePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("no free loopback port for the broker");
    return probe.serverPort();
}

} // namespace

// m_dir is declared before m_port, so the directory already exists when the port is chosen. Both
// failures throw instead of leaving a broker that cannot start.
Broker::Broker(const QStringList& extraConfig) : m_port(freePort()) {
    if (!m_dir.isValid())
        throw std::runtime_error("cannot create a temporary directory for the broker");
    QFile conf(m_dir.filePath(QStringLiteral("mosquitto.conf")));
    if (!conf.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write mosquitto.conf");
    QStringList lines = {
        // Further listeners in extraConfig may ask for TLS and passwords of their own.
        QStringLiteral("per_listener_settings true"),
        QStringLiteral("listener %1 127.0.0.1").arg(m_port),
        QStringLiteral("allow_anonymous true"),
        QStringLiteral("persistence true"),
        QStringLiteral("persistence_location %1/").arg(m_dir.path()),
        // Readings queued while a server is away are all kept, and a whole batch may wait
        // for its acknowledgement.
        QStringLiteral("max_queued_messages 0"),
        QStringLiteral("max_inflight_messages 0"),
        // As root it would switch to its own account, which may not write the test's folder.
        QStringLiteral("user %1").arg(QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name)),
        QStringLiteral("log_dest stderr"),
        QStringLiteral("log_type error"),
        QStringLiteral("log_type warning"),
        QStringLiteral("log_type notice"),
    };
    // Appended after the base lines, so listeners in extraConfig come after the plain anonymous
    // one.
    lines << extraConfig;
    // Every line, the last one included, ends in LF.
    conf.write(lines.join(u'\n').toUtf8() + '\n');
}

Broker::~Broker() {
    stop();
}

QString Broker::url(const QString& user) const {
    return QStringLiteral("mqtt://") + (user.isEmpty() ? QString() : user + u'@') +
           QStringLiteral("127.0.0.1:") + QString::number(m_port);
}

// -c with -i keeps the session under clientId instead of a clean one, and -x sets how long the
// broker holds it.
QStringList Broker::subscriberArgs(const QString& clientId, const QString& topic,
                                   int expirySeconds) const {
    return {QStringLiteral("-h"),
            QStringLiteral("127.0.0.1"),
            QStringLiteral("-p"),
            QString::number(m_port),
            QStringLiteral("-V"),
            QStringLiteral("5"),
            QStringLiteral("-q"),
            QStringLiteral("1"),
            QStringLiteral("-c"),
            QStringLiteral("-i"),
            clientId,
            QStringLiteral("-x"),
            QString::number(expirySeconds),
            QStringLiteral("-t"),
            topic};
}

QString Broker::logText() const {
    QFile log(m_dir.filePath(QStringLiteral("broker.log")));
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

// Stopping first lets a restart reuse the same port and directory, so persisted sessions survive.
// The log is appended, so it keeps earlier runs' output.
bool Broker::start() {
    stop();
    m_process.setStandardErrorFile(m_dir.filePath(QStringLiteral("broker.log")), QIODevice::Append);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    // The kernel sends mosquitto SIGTERM if its parent dies, so a crashed test does not leave the
    // broker holding the port.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_process.start(QStringLiteral("mosquitto"),
                    {QStringLiteral("-c"), m_dir.filePath(QStringLiteral("mosquitto.conf"))});
    if (!m_process.waitForStarted(10000)) {
        qWarning("Broker: cannot start mosquitto (is it installed?)");
        return false;
    }
    QDeadlineTimer deadline(15000);
    // Each attempt waits up to 1 s for a connection, then pauses 10 ms. The loop also ends as soon
    // as mosquitto exits, for example on a bad configuration, and the log then goes into the
    // warning.
    while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, m_port);
        if (probe.waitForConnected(1000))
            return true;
        QThread::msleep(10);
    }
    qWarning("Broker: mosquitto does not accept connections: %s", qPrintable(logText()));
    return false;
}

// A no-op when nothing runs. Otherwise SIGTERM with 10 s to save sessions, then SIGKILL with 5 s
// more.
void Broker::stop() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool Broker::publish(const QString& topic, const QList<QByteArray>& payloads) const {
    QProcess pub;
    // -l: one message per line; at the end of the input it waits for the broker's
    // acknowledgements before it disconnects.
    pub.start(QStringLiteral("mosquitto_pub"),
              {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
               QString::number(m_port), QStringLiteral("-V"), QStringLiteral("5"),
               QStringLiteral("-q"), QStringLiteral("1"), QStringLiteral("-t"), topic,
               QStringLiteral("-l")});
    if (!pub.waitForStarted(10000)) {
        qWarning("Broker: cannot start mosquitto_pub");
        return false;
    }
    QByteArray input;
    // Each payload gets its own LF, so with -l every payload without an LF of its own becomes
    // exactly one message.
    for (const QByteArray& p : payloads)
        input += p + '\n';
    pub.write(input);
    // Ending the input is what lets mosquitto_pub finish once the broker has acknowledged
    // everything; up to 120 s are allowed for large batches.
    pub.closeWriteChannel();
    if (!pub.waitForFinished(120000) || pub.exitStatus() != QProcess::NormalExit ||
        pub.exitCode() != 0) {
        qWarning("Broker: mosquitto_pub failed: %s", pub.readAllStandardError().constData());
        return false;
    }
    return true;
}
