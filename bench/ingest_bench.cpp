// Plain literals keep the message texts readable.
#undef QT_NO_CAST_FROM_ASCII

// Live readings over MQTT: sustained ingest on SQLite and PostgreSQL against mosquitto_sub
// receiving the same queued messages from the same broker, and publish-to-visible latency
// through statement 7 at 1,000 readings/s against a plain subscriber's publish-to-receive.
#include "bench/BenchSupport.h"
#include "meterserver/MqttClient.h"
#include "platform/core/DsConnection.h"
#include "platform/core/Error.h"
#include "platform/core/MemTable.h"
#include "protocol/Statements.h"
#include "session/CommandUnit.h"
#include "tests/support/Broker.h"
#include "tests/support/PgCluster.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace quellit::bench;
using quellit::DsConnection;
using quellit::MemTable;
using quellit::meterserver::BrokerAddress;
using quellit::meterserver::MqttClient;
using quellit::protocol::buildStatement;
using quellit::protocol::Statement;
using Clock = std::chrono::steady_clock;

namespace {

// The readings cycle over Sb_Id 1 to 1000, matching the demo database's device count.
constexpr int Devices = 1000;
const QString Topic = QStringLiteral("meters/reading");
const QDateTime Base(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);

// One JSON reading per sequence number: Sb_Id is seq % 1000 + 1, the time is Base plus seq
// seconds, and Zx_Lj carries seq itself. For example, seq 1234 gives Sb_Id 235 at 00:20:34 with
// Zx_Lj 1234. The latency run reads the number back from Zx_Lj.
QByteArray reading(qint64 seq) {
    return QStringLiteral(R"({"Sb_Id":%1,"Sb_Data_Time":"%2","Ss_Ll":12.5,"Zx_Lj":%3,)"
                          R"("Fx_Lj":0,"Z_Lj":0.25,"F_Lj":0,"Sx_Bj":"0","Xx_Bj":"0","Kg_Bj":"0"})")
        .arg(seq % Devices + 1)
        .arg(Base.addSecs(seq).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")))
        .arg(seq)
        .toUtf8();
}

// The server's MQTT options. measureIngest passes the same client id to every server it starts for
// one back end, so each start resumes the same broker session.
QStringList mqttArgs(const Broker& broker, const QString& clientId) {
    return {QStringLiteral("--mqtt"),           broker.url(), QStringLiteral("--mqtt-topic"), Topic,
            QStringLiteral("--mqtt-client-id"), clientId};
}

QStringList subArgs(const Broker& broker, const QString& clientId) {
    return broker.subscriberArgs(clientId, Topic, 3600);
}

// Rereads the whole log every 20 ms until the text appears, and dies after 30 s.
void waitForLog(const QString& path, const QString& text) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 30000) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly) && QString::fromUtf8(f.readAll()).contains(text))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    die(QStringLiteral("\"%1\" never appeared in %2").arg(text, path));
}

// Readings/s of the server taking `count` queued readings, and of mosquitto_sub taking the same,
// measured in turns: the medians, so that a burst of other load on a shared machine spoils one
// turn rather than the figure.
struct Ingest {
    double server;
    double anchor;
    // A ratio taken per turn and then the median, rather than the ratio of the two medians.
    double ratio; // median of each turn's ratio
};

// Sorts a copy and takes the element at size/2. With an even count that is the upper middle, so
// {3, 1, 2, 4} gives 3. An empty list gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Registers a server session and an anchor session at the broker. Then, for each turn, it queues
// `count` new readings, times mosquitto_sub draining them, and times a fresh server storing them,
// polling `stored` against the count at the turn's start.
Ingest measureIngest(const QString& program, const QStringList& database, const Broker& broker,
                     const QString& name, qint64 count, int turns,
                     const std::function<qint64()>& stored, const QString& dir) {
    const QString id = QStringLiteral("ingest-") + name;
    const QString anchorId = QStringLiteral("anchor-") + name;
    {
        // Sessions first, so the broker queues every reading for both.
        ServerProcess first(program);
        // This process stops at the end of the block, once connected, leaving only its session at
        // the broker to hold what is published later.
        first.start(database + mqttArgs(broker, id), dir + QStringLiteral("/first.log"));
        waitForLog(dir + QStringLiteral("/first.log"), QStringLiteral("mqtt: connected"));
    }
    // -E makes mosquitto_sub exit once it has subscribed, which leaves the anchor's session in
    // place to collect the same messages.
    run(QStringLiteral("mosquitto_sub"), subArgs(broker, anchorId) + QStringList{"-E"});
    std::vector<double> servers, anchors, ratios;
    for (int turn = 0; turn < turns; ++turn) {
        const qint64 before = stored();
        say(QStringLiteral("%1: turn %2, queueing %3 readings at the broker")
                .arg(name)
                .arg(turn + 1)
                .arg(count));
        // In parts: one mosquitto_pub sending far more than this gets cut off by the broker.
        const qint64 base = turn * count; // new readings every turn
        // Parts of 20000 lines. mosquitto_pub -l sends each stdin line as one message, here at QoS
        // 1 over MQTT 5.
        for (qint64 from = 0; from < count; from += 20000) {
            QByteArray input;
            for (qint64 seq = from; seq < std::min(count, from + 20000); ++seq)
                input += reading(base + seq) + '\n';
            run(QStringLiteral("mosquitto_pub"),
                {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                 QString::number(broker.port()), QStringLiteral("-V"), QStringLiteral("5"),
                 QStringLiteral("-q"), QStringLiteral("1"), QStringLiteral("-t"), Topic,
                 QStringLiteral("-l")},
                input);
        }

        QElapsedTimer t;
        t.start();
        // -C makes mosquitto_sub exit after `count` messages, so the anchor rate is count divided
        // by its whole run, connect included.
        run(QStringLiteral("mosquitto_sub"),
            subArgs(broker, anchorId) + QStringList{"-C", QString::number(count)});
        const double anchor = double(count) / seconds(t);

        t.restart();
        // Stops at the end of the turn, so the next turn's readings queue at the broker while no
        // server is connected.
        ServerProcess server(program);
        server.start(database + mqttArgs(broker, id),
                     dir + QStringLiteral("/ingest-%1.log").arg(turn));
        // Sustained: from the first stored reading on, without the server's start.
        qint64 first = 0;
        QElapsedTimer sustained;
        while (stored() - before < count) {
            // Samples once per poll until some reading shows. `first` then holds how many were
            // already stored, and the sustained clock starts there.
            if (first == 0 && (first = stored() - before) > 0)
                sustained.start();
            if (t.elapsed() > 600000)
                die(QStringLiteral("%1: only %2 of %3 readings stored after 10 minutes")
                        .arg(name)
                        .arg(stored() - before)
                        .arg(count));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // For example, first = 3000, count = 100000 and 4.85 s from then on gives 20000
        // readings/s.
        const double rate = double(count - first) / seconds(sustained);
        say(QStringLiteral("%1: turn %2: %3 readings/s, mosquitto_sub %4 messages/s")
                .arg(name)
                .arg(turn + 1)
                .arg(rate, 0, 'f', 0)
                .arg(anchor, 0, 'f', 0));
        servers.push_back(rate);
        anchors.push_back(anchor);
        ratios.push_back(rate / anchor);
    }
    return {median(servers), median(anchors), median(ratios)};
}

void report(const QString& name, const Ingest& i, double target) {
    say(QStringLiteral("%1 ingest, medians: %2 readings/s (target >= %3); mosquitto_sub on the "
                       "same queued messages: %4 messages/s; ratio %5 (median of the turns')")
            .arg(name)
            .arg(i.server, 0, 'f', 0)
            .arg(target, 0, 'f', 0)
            .arg(i.anchor, 0, 'f', 0)
            .arg(i.ratio, 0, 'f', 2));
}

// Nearest rank: index floor(n × p), capped at the last element. For 20000 values, p = 0.99 gives
// index 19800. An empty list gives -1.
double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(double(v.size()) * p))];
}

// Publishes at `rate` readings/s for `secondsLong`, recording when each left; a plain subscriber
// on the same broker records when each arrived; statement 7 is asked in a loop and records when
// each became visible.
void measureLatency(const QString& program, const QString& db, const Broker& broker,
                    const QString& dir, int rate, int secondsLong) {
    ServerProcess server(program);
    server.start(QStringList{QStringLiteral("--db"), db} + mqttArgs(broker, "latency"),
                 dir + QStringLiteral("/latency.log"));
    waitForLog(dir + QStringLiteral("/latency.log"), QStringLiteral("mqtt: connected"));
    // Latency readings start at 10,000,000, so their numbers cannot be confused with those of the
    // ingest turns.
    const qint64 first = 10'000'000; // clear of the ingest readings
    // 20000 readings for main's call at 1000/s for 20 s.
    const qint64 count = qint64(rate) * secondsLong;
    const auto n = size_t(count);
    // Time stamps indexed by seq − first. A default time_point marks a reading never sent,
    // received or seen.
    std::vector<Clock::time_point> sent(n);
    std::vector<Clock::time_point> received(n);
    std::vector<Clock::time_point> visible(n);
    std::atomic<bool> done{false};
    std::atomic<bool> subscribed{false};

    BrokerAddress address;
    address.host = QStringLiteral("127.0.0.1");
    address.port = broker.port();
    // The anchor subscriber runs on its own thread with its own client. Its connect callback
    // subscribes to Topic, and its message callback stamps the arrival time of each latency
    // reading.
    std::thread subscriber([&] {
        BrokerAddress a = address;
        a.clientId = QStringLiteral("latency-anchor");
        // Filled in once `c` exists. The connect callback reaches the client through it to
        // subscribe.
        MqttClient* self = nullptr;
        MqttClient c(a, false,
                     {[&](int) {
                          QString p;
                          self->subscribe(Topic, p);
                      },
                      [&](const mosquitto_message& m) {
                          const auto doc =
                              QByteArray(static_cast<const char*>(m.payload), m.payloadlen);
                          // The text after "Zx_Lj": up to the next comma is the sequence number,
                          // so …"Zx_Lj":10000042,… yields 10000042.
                          const qsizetype at = doc.indexOf("\"Zx_Lj\":") + 8;
                          const qint64 seq = doc.mid(at, doc.indexOf(',', at) - at).toLongLong();
                          // Only latency readings are stamped. Anything else that reaches this
                          // subscriber is ignored.
                          if (seq >= first && seq < first + count)
                              received[size_t(seq - first)] = Clock::now();
                          subscribed = true;
                      },
                      {}});
        self = &c;
        QString p;
        if (!c.connect(p))
            die(p);
        // Services the socket in steps of up to 100 ms until the main thread sets `done`, or until
        // a read fails.
        while (!done) {
            pollfd f{c.socket(), POLLIN, 0};
            if (::poll(&f, 1, 100) > 0 && !c.read())
                break;
            c.flush();
            c.tick();
        }
    });
    // Message i is due at start + i × 1,000,000 / rate µs, so at 1000/s message 1500 is due at 1.5
    // s. While it waits, the thread keeps the connection serviced.
    std::thread publisher([&] {
        BrokerAddress a = address;
        a.clientId = QStringLiteral("latency-publisher");
        MqttClient c(a, false, {});
        QString p;
        if (!c.connect(p))
            die(p);
        const Clock::time_point start = Clock::now();
        for (qint64 i = 0; i < count; ++i) {
            const Clock::time_point due = start + std::chrono::microseconds(i * 1'000'000 / rate);
            while (Clock::now() < due) {
                pollfd f{c.socket(), POLLIN, 0};
                if (::poll(&f, 1, 1) > 0)
                    c.read();
                c.flush();
                c.tick();
            }
            // Stamped just before the publish, so both latencies count from the moment each
            // reading leaves.
            sent[size_t(i)] = Clock::now();
            c.publish(Topic, reading(first + i), p);
            c.flush();
        }
        // After the last publish, keeps reading until the broker has acknowledged every message,
        // or until a read fails.
        while (c.unacknowledged() > 0) {
            pollfd f{c.socket(), POLLIN, 0};
            if (::poll(&f, 1, 100) > 0 && !c.read())
                break;
            c.flush();
        }
    });

    // The main thread asks statement 7 for class 1 in a loop for 5 s longer than publishing lasts,
    // so the last readings have time to show.
    auto connection = loggedIn(server.port());
    const QString statement = buildStatement(Statement::LatestClassReadings, {QStringLiteral("1")});
    MemTable table;
    const Clock::time_point end = Clock::now() + std::chrono::seconds(secondsLong + 5);
    while (Clock::now() < end) {
        selectInto(connection.get(), statement, table);
        const Clock::time_point now = Clock::now();
        for (qsizetype r = 0; r < table.recordCount(); ++r) {
            // Column 14 is read as the sequence number. A reading keeps the end time of the first
            // query that returned it.
            const qint64 seq = table.value(r, 14).toLongLong();
            if (seq >= first && seq < first + count &&
                visible[size_t(seq - first)] == Clock::time_point())
                visible[size_t(seq - first)] = now;
        }
    }
    // Ends the subscriber's loop. The publisher ends once its acknowledgements are in.
    done = true;
    publisher.join();
    subscriber.join();
    std::vector<double> toVisible, toReceived;
    // Both latencies are in ms from `sent`. Readings never seen or received are left out, and the
    // printed "of" count shows how many.
    for (qint64 i = 0; i < count; ++i) {
        const auto ms = [&](Clock::time_point t) {
            return std::chrono::duration<double, std::milli>(t - sent[size_t(i)]).count();
        };
        if (visible[size_t(i)] != Clock::time_point())
            toVisible.push_back(ms(visible[size_t(i)]));
        if (received[size_t(i)] != Clock::time_point())
            toReceived.push_back(ms(received[size_t(i)]));
    }
    say(QStringLiteral("publish-to-visible (statement 7) at %1 readings/s, %2 s: p50 %3 ms, "
                       "p99 %4 ms (target <= 500), %5 of %6 seen; a plain subscriber's "
                       "publish-to-receive: p50 %7 ms, p99 %8 ms; ratio of the p99s %9")
            .arg(rate)
            .arg(secondsLong)
            .arg(percentile(toVisible, 0.5), 0, 'f', 1)
            .arg(percentile(toVisible, 0.99), 0, 'f', 1)
            .arg(toVisible.size())
            .arg(count)
            .arg(percentile(toReceived, 0.5), 0, 'f', 1)
            .arg(percentile(toReceived, 0.99), 0, 'f', 1)
            .arg(percentile(toVisible, 0.99) / percentile(toReceived, 0.99), 0, 'f', 1));
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption(
        {QStringLiteral("server"), QStringLiteral("QuellitServer to run"), QStringLiteral("path")});
    parser.addOption({QStringLiteral("readings"),
                      QStringLiteral("readings queued for each ingest run (100000)"),
                      QStringLiteral("n"), QStringLiteral("100000")});
    parser.addOption({QStringLiteral("turns"),
                      QStringLiteral("ingest runs per back end, anchor and server in turn (3)"),
                      QStringLiteral("n"), QStringLiteral("3")});
    parser.addOption({QStringLiteral("no-postgres"), QStringLiteral("skip PostgreSQL")});
    parser.addOption({QStringLiteral("no-latency"), QStringLiteral("skip the latency run")});
    parser.process(app);
    try {
        const QString program = serverProgram(parser.value(QStringLiteral("server")));
        // Taken as given, with no lower bound.
        const qint64 count = parser.value(QStringLiteral("readings")).toLongLong();
        const int turns = std::max(1, parser.value(QStringLiteral("turns")).toInt());
        QTemporaryDir dir;
        Broker broker;
        if (!broker.start())
            die(QStringLiteral("cannot start mosquitto"));

        const QString db = dir.filePath(QStringLiteral("ingest.db"));
        say(QStringLiteral("making a demo database with %1 devices").arg(Devices));
        // The demo database is 1000 devices over one day at a 1440-minute interval. The same size
        // is made on PostgreSQL below.
        makeDemoDatabase(program, db, {Devices, 1, 1440});
        {
            // A separate named connection that counts stored readings as the highest Sb_Data_Id.
            // The PostgreSQL branch counts rows instead.
            QSqlDatabase sq = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "count");
            sq.setDatabaseName(db);
            sq.open();
            const auto stored = [&] {
                QSqlQuery q(sq);
                q.exec(QStringLiteral("SELECT max(Sb_Data_Id) FROM Sb_Data_Tb"));
                return q.next() ? q.value(0).toLongLong() : 0;
            };
            // Reports against a target of 20000 readings/s on SQLite and 10000 on PostgreSQL.
            report(QStringLiteral("SQLite"),
                   measureIngest(program, {QStringLiteral("--db"), db}, broker,
                                 QStringLiteral("sqlite"), count, turns, stored, dir.path()),
                   20000);
        }
        if (!parser.isSet(QStringLiteral("no-postgres"))) {
            PgCluster cluster;
            // A non-empty problem means the cluster could not be set up, and the run stops.
            if (!cluster.problem().isEmpty())
                die(cluster.problem());
            run(program, {QStringLiteral("demo"), QStringLiteral("--database"), cluster.url(),
                          QStringLiteral("--devices"), QString::number(Devices),
                          QStringLiteral("--days"), QStringLiteral("1"),
                          QStringLiteral("--interval-minutes"), QStringLiteral("1440")});
            QSqlDatabase pg = cluster.open(QStringLiteral("pg-count"));
            const auto stored = [&] {
                QSqlQuery q(pg);
                q.exec(QStringLiteral("SELECT count(*) FROM sb_data_tb"));
                return q.next() ? q.value(0).toLongLong() : 0;
            };
            report(QStringLiteral("PostgreSQL"),
                   measureIngest(program, {QStringLiteral("--database"), cluster.url()}, broker,
                                 QStringLiteral("postgres"), count, turns, stored, dir.path()),
                   10000);
        }
        // The latency run uses the SQLite database that the ingest turns have just filled, at 1000
        // readings/s for 20 s.
        if (!parser.isSet(QStringLiteral("no-latency")))
            measureLatency(program, db, broker, dir.path(), 1000, 20);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ingest-bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
