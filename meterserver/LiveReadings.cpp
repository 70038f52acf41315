/*
 * Runs MQTT ingestion on a thread of its own. LiveReadings opens a wake-up pipe and starts a
 * thread running Ingest::run, which connects with a doubling backoff, polls the broker socket and
 * the pipe, and receives messages through the client's callbacks: `connected` subscribes, and
 * `arrived` parses each message with LiveMessage into m_batch or rejects it. When a batch is due,
 * `commit` looks up devices not yet known, stores the known rows in one transaction, and only then
 * flushes the client's queued writes, so acknowledgements follow storage. Destroying LiveReadings
 * sets the stop flag and writes to the pipe; run then commits what is left and disconnects.
 */
#include "meterserver/LiveReadings.h"

#include "meterserver/LiveMessage.h"
#include "meterserver/Log.h"
#include "meterserver/MqttClient.h"
#include "meterserver/Storage.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <span>
#include <unordered_map>
#include <unordered_set>

namespace quellit::meterserver {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

QString tr(const char* text) {
    return QCoreApplication::translate("QuellitServer", text);
}

const QString LogKey = QStringLiteral("mqtt");
constexpr qsizetype RejectedPayloadKept = 4096;
constexpr seconds MaxBackoff{30};
// A device unknown now may be added by an administrator soon; look again after this long.
constexpr seconds UnknownDeviceRecheck{10};
constexpr size_t MaxUnknownDevices = 10000;

// Milliseconds for poll to wait until `when`, one more than the truncated count so the loop does
// not wake just short of the deadline, and capped at one second. With 250.6 ms left the cast gives
// 250 and poll waits 251; a deadline already past gives 0.
int millisecondsUntil(Clock::time_point when, Clock::time_point now) {
    return int(std::clamp<qint64>(std::chrono::duration_cast<milliseconds>(when - now).count() + 1,
                                  0, 1000));
}

// Rejection notices and stranger records keep at most the first 4096 bytes of a payload.
QByteArrayView kept(QByteArrayView payload) {
    return payload.first(std::min(payload.size(), RejectedPayloadKept));
}

// A reading of a device not known when it arrived: the commit looks the device up, and refuses
// the message with its text if the device is still unknown.
struct Stranger {
    size_t index; // in the batch
    QString topic;
    QByteArray payload;
};

// The state of the ingestion thread.
class Ingest final {
  public:
    // The callbacks run from within the library's read, which this same thread calls, so they
    // touch Ingest state without locking; the third callback does nothing.
    Ingest(Storage& storage, const LiveSettings& settings, const std::atomic<bool>& stopping,
           int wake)
        : m_storage(storage), m_settings(settings), m_stopping(stopping), m_wake(wake),
          m_reader(settings.topic),
          m_client(settings.broker, true,
                   {[this](int reason) { connected(reason); },
                    [this](const mosquitto_message& m) { arrived(m); }, [] {}}) {}

    // Each pass reconnects when due, commits a due batch, sends queued writes while no readings
    // wait, and then sleeps in `wait` until a deadline, the wake pipe or broker data arrives.
    void run() {
        m_lastSummary = Clock::now();
        while (!m_stopping.load()) {
            Clock::time_point now = Clock::now();
            if (!m_client.isOpen() && now >= m_nextConnect)
                connect(now);
            if (due(now))
                commit(now);
            // Queued writes are held while the batch holds readings, because they would include
            // acknowledgements of messages not yet stored; commit flushes them itself.
            if (m_batch.empty() && m_client.isOpen() && m_client.wantsWrite() && !m_client.flush())
                lost();
            wait(now);
            // The refused connection is dropped here, outside the read in which `connected`
            // learned of the refusal.
            if (m_dropAfterRead) {
                m_dropAfterRead = false;
                m_client.disconnect();
            }
            if (m_client.isOpen())
                m_client.tick();
            now = Clock::now();
            m_refusals.flush(now);
            summarise(now);
        }
        // Whatever arrived is stored and acknowledged before we go.
        if (!m_batch.empty() && commit(Clock::now()) && m_client.isOpen())
            m_client.flush(1000);
        m_refusals.flush(Clock::now(), true);
        summarise(Clock::now(), true);
        m_client.disconnect();
    }

  private:
    // A started connection counts as an attempt. m_nextConnect is set so that, if the broker never
    // accepts, the next try comes after the backoff. Only a failure to reach the broker doubles
    // the backoff here: 1, 2, 4, 8, 16, then 30 s.
    void connect(Clock::time_point now) {
        QString problem;
        const QString where =
            QStringLiteral("%1:%2").arg(m_settings.broker.host).arg(m_settings.broker.port);
        if (m_client.connect(problem)) {
            m_nextConnect = now + m_backoff; // unless the broker accepts us
            return;
        }
        logLine(tr("mqtt: cannot reach the broker at %1 (%2); next try in %3 s")
                    .arg(where, problem)
                    .arg(m_backoff.count()));
        m_nextConnect = now + m_backoff;
        m_backoff = std::min(m_backoff * 2, MaxBackoff);
    }

    // Reason 0 means the broker accepted us. The backoff then returns to 1 s and the subscription
    // goes out, to a $share/<group>/ filter when a group is set.
    void connected(int reason) {
        if (reason != 0) {
            logLine(tr("mqtt: the broker refused us: %1; next try in %2 s")
                        .arg(MqttClient::reasonText(reason))
                        .arg(m_backoff.count()));
            // Not from inside the library's read: it holds a lock that disconnecting takes.
            m_dropAfterRead = true;
            m_nextConnect = Clock::now() + m_backoff;
            m_backoff = std::min(m_backoff * 2, MaxBackoff);
            return;
        }
        m_backoff = seconds(1);
        const QString filter =
            m_settings.group.isEmpty()
                ? m_settings.topic
                : QStringLiteral("$share/%1/%2").arg(m_settings.group, m_settings.topic);
        QString problem;
        // A failed subscribe is only logged; the connection is kept.
        if (!m_client.subscribe(filter, problem))
            logLine(tr("mqtt: cannot subscribe to %1: %2").arg(filter, problem));
        logLine(tr("mqtt: connected to %1:%2 as %3, taking readings from %4")
                    .arg(m_settings.broker.host)
                    .arg(m_settings.broker.port)
                    .arg(m_settings.broker.clientId, filter));
    }

    void lost() {
        logLine(tr("mqtt: lost the broker connection; next try in %1 s").arg(m_backoff.count()));
        m_client.disconnect();
        m_nextConnect = Clock::now() + m_backoff;
        m_backoff = std::min(m_backoff * 2, MaxBackoff);
    }

    void arrived(const mosquitto_message& m) {
        // Every delivery is counted, skipped ones included, so `wait` can tell whether a read
        // brought anything.
        ++m_messages;
        const QByteArrayView topic(m.topic ? m.topic : "");
        // Our own refusals, when the subscription is wide enough to see them.
        if (topic.endsWith("/rejected"))
            return;
        const QByteArrayView payload(static_cast<const char*>(m.payload),
                                     m.payloadlen > 0 ? m.payloadlen : 0);
        // The row is built in place in the batch and popped again if the message is refused.
        ReadingRow& row = m_batch.emplace_back();
        QString reason;
        // m_now was read once in `wait`, before this run of reads.
        if (!m_reader.read(topic, payload, m_now, row, reason)) {
            m_batch.pop_back();
            reject(QString::fromUtf8(topic), payload, reason);
            return;
        }
        // The first reading of a batch starts the batch's BatchMilliseconds clock.
        if (m_batch.size() == 1)
            m_batchStart = Clock::now();
        // A device not in the cache is only noted here. The database is asked at commit time, and
        // the payload is kept for a possible refusal.
        if (!m_known.count(row.device))
            m_strangers.push_back(
                {m_batch.size() - 1, QString::fromUtf8(topic), kept(payload).toByteArray()});
    }

    // Publishes {reason, topic, payload} to <topic>/rejected when connected, and mentions a failed
    // publish in the log line instead. Log lines go through m_refusals rather than straight to the
    // log.
    void reject(const QString& topic, QByteArrayView payload, const QString& reason) {
        ++m_rejected;
        const QJsonObject notice{{QStringLiteral("reason"), reason},
                                 {QStringLiteral("topic"), topic},
                                 {QStringLiteral("payload"), QString::fromUtf8(kept(payload))}};
        QString problem;
        if (m_client.isOpen() &&
            !m_client.publish(topic + QStringLiteral("/rejected"),
                              QJsonDocument(notice).toJson(QJsonDocument::Compact), problem))
            problem = tr(" (not published: %1)").arg(problem);
        m_refusals.add(LogKey,
                       tr("mqtt: rejected a message on %1: %2%3")
                           .arg(clipped(topic), clipped(reason), problem),
                       Clock::now());
    }

    // A batch is due once the retry time has passed and the batch is either full or its first
    // reading is BatchMilliseconds old. m_retryAt is the epoch except after a failed commit.
    bool due(Clock::time_point now) const {
        return !m_batch.empty() && now >= m_retryAt &&
               (m_batch.size() >= size_t(LiveReadings::BatchReadings) ||
                now >= m_batchStart + milliseconds(LiveReadings::BatchMilliseconds));
    }

    // Known devices stay cached. An unknown one is asked again only after UnknownDeviceRecheck.
    // When 10000 unknown numbers are remembered, the whole map is dropped, which bounds memory at
    // the cost of some repeated lookups.
    bool known(qint64 device, Clock::time_point now) {
        if (m_known.count(device))
            return true;
        const auto unknown = m_unknown.find(device);
        if (unknown != m_unknown.end() && now < unknown->second)
            return false;
        if (m_db->deviceExists(device)) {
            m_known.insert(device);
            m_unknown.erase(device);
            return true;
        }
        if (m_unknown.size() >= MaxUnknownDevices) // a flood of made-up numbers
            m_unknown.clear();
        m_unknown[device] = now + UnknownDeviceRecheck;
        return false;
    }

    // Stores the batch in one transaction; on failure keeps it, unacknowledged, for a retry.
    bool commit(Clock::time_point now) {
        // `refused` follows m_strangers, whose indices ascend in arrival order, so one pass over
        // the batch can skip exactly those rows.
        std::vector<const Stranger*> refused;
        try {
            // The connection is opened lazily, and again after it was dropped as unhealthy.
            // deviceExists and the store both run inside this try, so any database failure leads
            // to the same retry.
            if (!m_db)
                m_db = m_storage.connect();
            for (const Stranger& s : m_strangers) {
                if (!known(m_batch[s.index].device, now))
                    refused.push_back(&s);
            }
            // Without refusals the batch is stored as it is, with no copy.
            std::span<const ReadingRow> rows = m_batch;
            std::vector<ReadingRow> knownRows;
            if (!refused.empty()) {
                knownRows.reserve(m_batch.size());
                auto next = refused.begin();
                for (size_t i = 0; i < m_batch.size(); ++i) {
                    if (next != refused.end() && (*next)->index == i)
                        ++next;
                    else
                        knownRows.push_back(m_batch[i]);
                }
                rows = knownRows;
            }
            m_db->begin();
            // storeReadings gives how many rows were actually written; the rest are counted as
            // repeats.
            const qint64 stored = m_db->storeReadings(rows);
            m_db->commit();
            m_stored += stored;
            m_repeated += qint64(rows.size()) - stored;
        } catch (const std::exception& e) {
            // Rollback errors are swallowed so that the original error is the one logged; an
            // unhealthy connection is discarded, to be reopened on the next try.
            if (m_db) {
                try {
                    m_db->rollback();
                } catch (const std::exception&) {
                }
                if (!m_db->healthy())
                    m_db.reset();
            }
            logLine(tr("mqtt: cannot store %1 readings: %2; they stay unacknowledged, next try "
                       "in %3 s")
                        .arg(m_batch.size())
                        .arg(QString::fromUtf8(e.what()).trimmed())
                        .arg(m_commitBackoff.count()));
            // The batch, its strangers and the queued acknowledgements all stay for the retry,
            // which backs off 1, 2, 4 s and so on, up to 30 s.
            m_retryAt = now + m_commitBackoff;
            m_commitBackoff = std::min(m_commitBackoff * 2, MaxBackoff);
            return false;
        }
        // Strangers are refused only after the commit succeeded, so a failed commit looks them up
        // again on the next try.
        for (const Stranger* s : refused)
            reject(s->topic, s->payload, tr("device %1 is unknown").arg(m_batch[s->index].device));
        m_batch.clear();
        m_strangers.clear();
        m_commitBackoff = seconds(1);
        // Reset to the epoch, so `due` no longer waits for a retry time.
        m_retryAt = {};
        // Now the acknowledgements may go.
        if (m_client.isOpen() && !m_client.flush())
            lost();
        return true;
    }

    // The poll timeout is one second by default, so the stop flag, the refusal flush and the
    // summary are checked at least that often. With readings waiting, it runs until the later of
    // the batch deadline and the retry time; while disconnected, it ends no later than the next
    // connect.
    void wait(Clock::time_point now) {
        int timeout = 1000;
        if (!m_batch.empty())
            timeout = millisecondsUntil(
                std::max(m_batchStart + milliseconds(LiveReadings::BatchMilliseconds), m_retryAt),
                now);
        if (!m_client.isOpen())
            timeout = std::min(timeout, millisecondsUntil(m_nextConnect, now));
        // The broker socket is left out (fd -1, which poll ignores) while the batch is full or the
        // client is closed, so further messages stay unread until a commit makes room.
        const bool reading =
            m_client.isOpen() && m_batch.size() < size_t(LiveReadings::BatchReadings);
        pollfd fds[2] = {{m_wake, POLLIN, 0}, {reading ? m_client.socket() : -1, POLLIN, 0}};
        // A timeout, an error or a wake on the pipe alone returns without reading. Nothing drains
        // the pipe's byte, so after stopping each poll returns at once.
        if (::poll(fds, 2, timeout) <= 0 || !(fds[1].revents & (POLLIN | POLLERR | POLLHUP)))
            return;
        // Everything that is there, up to a full batch; the clock is read once for all of it.
        // The library reads one packet a call: while calls bring messages, more are likely
        // waiting, and asking the socket first would cost a system call per message.
        m_now = LiveMessage::wallClockNow();
        quint64 before = 0;
        do {
            before = m_messages;
            if (!m_client.read()) {
                lost();
                return;
            }
        } while (m_messages != before && m_batch.size() < size_t(LiveReadings::BatchReadings) &&
                 m_client.isOpen());
    }

    // Once a minute, and when stopping, what came in since the last summary.
    void summarise(Clock::time_point now, bool last = false) {
        // The counts are zeroed after each summary whether or not a line was written, and the
        // elapsed seconds are measured from the previous summary.
        if (now < m_lastSummary + RefusalLog::Window && !last)
            return;
        if (m_stored || m_repeated || m_rejected)
            logLine(tr("mqtt: %1 readings stored, %2 repeats left out, %3 messages rejected in "
                       "%4 s")
                        .arg(m_stored)
                        .arg(m_repeated)
                        .arg(m_rejected)
                        .arg(std::chrono::duration_cast<seconds>(now - m_lastSummary).count()));
        m_stored = m_repeated = m_rejected = 0;
        m_lastSummary = now;
    }

    Storage& m_storage;
    const LiveSettings& m_settings;
    const std::atomic<bool>& m_stopping;
    bool m_dropAfterRead = false; // the broker refused us while the library was reading
    int m_wake;
    LiveMessage m_reader;
    MqttClient m_client;
    std::unique_ptr<StorageConnection> m_db;
    RefusalLog m_refusals;

    std::vector<ReadingRow> m_batch;
    std::vector<Stranger> m_strangers;
    qint64 m_now = 0; // wall clock of the messages being read
    quint64 m_messages = 0;
    // When the first reading of the current batch arrived.
    Clock::time_point m_batchStart;
    // The earliest retry after a failed commit; the epoch otherwise.
    Clock::time_point m_retryAt;
    Clock::time_point m_nextConnect;
    seconds m_backoff{1};
    seconds m_commitBackoff{1};
    std::unordered_set<qint64> m_known;
    // For each unknown device, the time after which to ask the database again.
    std::unordered_map<qint64, Clock::time_point> m_unknown;

    Clock::time_point m_lastSummary;
    qint64 m_stored = 0;
    qint64 m_repeated = 0;
    qint64 m_rejected = 0;
};

} // namespace

std::optional<LiveSettings> liveSettings(const QString& url, const QString& topic,
                                         const QString& passwordFile, const QString& caFile,
                                         const QString& clientId, const QString& group,
                                         QString& problem) {
    // Checks run in this order: broker URL, password file, CA file only for TLS, topic filter,
    // share name. The first failure sets `problem` and returns nothing.
    auto broker = parseBrokerUrl(url, problem);
    if (!broker)
        return std::nullopt;
    if (!passwordFile.isEmpty()) {
        const auto password = readPasswordFile(passwordFile, problem);
        if (!password)
            return std::nullopt;
        broker->password = *password;
    }
    if (!caFile.isEmpty() && !broker->tls) {
        problem = tr("--mqtt-ca is for mqtts:// brokers");
        return std::nullopt;
    }
    broker->caFile = caFile;
    broker->clientId = clientId;
    const QByteArray filter = topic.toUtf8();
    // A filter starting with $ is refused here; a shared filter is built from --mqtt-share
    // instead.
    if (topic.isEmpty() || topic.startsWith(QLatin1String("$")) ||
        mosquitto_sub_topic_check(filter.constData()) != MOSQ_ERR_SUCCESS) {
        problem = tr("--mqtt-topic takes an MQTT topic filter such as meters/+/reading, not "
                     "\"%1\"")
                      .arg(topic);
        return std::nullopt;
    }
    if (group.contains(QRegularExpression(QStringLiteral("[/+#]")))) {
        problem = tr("--mqtt-share takes a name without /, + or #, not \"%1\"").arg(group);
        return std::nullopt;
    }
    return LiveSettings{*broker, topic, group};
}

LiveReadings::LiveReadings(Storage& storage, LiveSettings settings)
    : m_storage(storage), m_settings(std::move(settings)) {
    // The pipe is non-blocking and close-on-exec. The read end goes to the thread, which polls it;
    // the write end stays for the destructor.
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("cannot make a wake-up pipe for the MQTT thread");
    // Built here, so a broker set-up that cannot work stops the start instead of the thread.
    auto ingest = std::make_shared<Ingest>(m_storage, m_settings, m_stopping, m_wake[0]);
    // The thread holds its own reference to the Ingest, so the Ingest lives until run returns.
    m_thread = std::thread([ingest] { ingest->run(); });
}

LiveReadings::~LiveReadings() {
    // The order matters: the flag first, then the byte that ends the thread's poll, then join, and
    // only then are the pipe ends closed, since the thread polls them until it returns. A failed
    // write only delays the stop until poll's one-second timeout.
    m_stopping = true;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(m_wake[1], &byte, 1);
    m_thread.join();
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

} // namespace quellit::meterserver
