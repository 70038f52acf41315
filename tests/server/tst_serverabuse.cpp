// Test tables spell many texts; plain literals keep them readable.
#undef QT_NO_CAST_FROM_ASCII

#include "protocol/Statements.h"
#include "tests/server/RpcLine.h"
#include "tests/support/TestServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include <memory>
#include <vector>

using quellit::protocol::buildStatement;
using quellit::protocol::Statement;

namespace {

QByteArray loginRequest(int id, const QString& name, const QString& password) {
    return RpcLine::requestLine(id, "TServerMethods.Select_Data",
                                buildStatement(Statement::LoginCheck, {name, password}));
}

// A client from another loopback address, so per-address limits can be told apart.
bool connectFrom(RpcLine& client, const char* local, quint16 port) {
    if (!client.socket.bind(QHostAddress(QString(local)), 0))
        return false;
    return client.connectTo(port);
}

bool closedByServer(QTcpSocket& socket, int withinMs) {
    if (socket.state() == QAbstractSocket::UnconnectedState)
        return true;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < withinMs) {
        socket.waitForReadyRead(50);
        socket.readAll();
        if (socket.state() == QAbstractSocket::UnconnectedState)
            return true;
    }
    return false;
}

qint64 privateMemoryKb(qint64 pid) {
    return processMemory(pid).rssAnonKiB;
}

} // namespace

// What a client that has not logged in can do to the server: take its connection slots, its
// memory, its log, or guess passwords. Each attack from the field, made small enough to run here.
class TestServerAbuse final : public QObject {
    Q_OBJECT

  private slots:
    void connectionSlots();
    void slowAndSilentClients();
    void hugeNamesLeaveMemoryAndLogBounded();
    void guessingFromManyConnectionsIsSpaced();
    void memoryReturnsAfterBigLines();
};

void TestServerAbuse::connectionSlots() {
    TestServer server;
    QVERIFY(server.start({"--login-timeout", "4", "--max-pre-login", "60",
                          "--max-pre-login-per-address", "8", "--max-connections", "4",
                          "--max-per-address", "2"}));
    RpcLine operatorClient;
    QVERIFY(connectFrom(operatorClient, "127.0.0.2", server.port()));
    QVERIFY(operatorClient.login("operator", "secret"));
    const int socketsBefore = openSockets(server.processId());
    QVERIFY(socketsBefore > 0);

    // Logged-in slots: per address, then for the whole server; a login over the budget is
    // answered with the reason and the connection closed.
    struct Login {
        const char* from;
        bool admitted;
        const char* because;
    };
    const Login logins[] = {
        {"127.0.0.60", true, nullptr},
        {"127.0.0.60", true, nullptr},
        {"127.0.0.60", false, "too many connections from 127.0.0.60"},
        {"127.0.0.61", true, nullptr}, // the fourth logged-in client
        {"127.0.0.62", false, "full"},
    };
    std::vector<std::unique_ptr<RpcLine>> loggedIn;
    for (const Login& l : logins) {
        loggedIn.push_back(std::make_unique<RpcLine>());
        RpcLine& c = *loggedIn.back();
        QVERIFY(connectFrom(c, l.from, server.port()));
        const QJsonObject answer =
            c.select(buildStatement(Statement::LoginCheck, {"operator", "secret"}));
        if (l.admitted) {
            QCOMPARE(RpcLine::rows(answer).size(), 1);
            continue;
        }
        QCOMPARE(RpcLine::errorCode(answer), -32004);
        QVERIFY2(answer["error"]["message"].toString().contains(l.because),
                 qPrintable(answer["error"]["message"].toString()));
        QVERIFY(closedByServer(c.socket, 2000));
    }
    // Until the server has seen the refused ones go; the three admitted stay.
    QTRY_COMPARE_WITH_TIMEOUT(openSockets(server.processId()), socketsBefore + 3, 10000);

    // Before logging in, one address gets 8 connections; the 9th hears why it is turned away.
    std::vector<std::unique_ptr<RpcLine>> mine;
    for (int i = 0; i < 9; ++i) {
        mine.push_back(std::make_unique<RpcLine>());
        QVERIFY(connectFrom(*mine.back(), "127.0.0.50", server.port()));
    }
    const QJsonObject refusal = mine.back()->readAnswer(5000);
    QCOMPARE(RpcLine::errorCode(refusal), -32004);
    QVERIFY2(refusal["error"]["message"].toString().contains("127.0.0.50"),
             qPrintable(refusal["error"]["message"].toString()));
    QVERIFY(closedByServer(mine.back()->socket, 2000));
    QVERIFY(!mine.front()->socket.waitForReadyRead(100)); // the others are kept

    // 80 silent sockets over 10 addresses: 52 more fit beside those 8, the rest are told the
    // server is full.
    std::vector<std::unique_ptr<RpcLine>> silent;
    for (int i = 0; i < 80; ++i) {
        silent.push_back(std::make_unique<RpcLine>());
        const QByteArray local = "127.0.0." + QByteArray::number(3 + i / 8);
        QVERIFY(connectFrom(*silent.back(), local.constData(), server.port()));
    }
    int full = 0;
    std::vector<bool> heard(silent.size());
    const auto countFull = [&] {
        for (size_t i = 0; i < silent.size(); ++i) {
            if (heard[i] || !silent[i]->socket.canReadLine())
                continue;
            heard[i] = true;
            const QJsonObject answer = silent[i]->readAnswer(0);
            if (RpcLine::errorCode(answer) == -32004 &&
                answer["error"]["message"].toString().contains("full"))
                ++full;
        }
        return full;
    };
    QTRY_COMPARE_WITH_TIMEOUT(countFull(), 28, 10000);
    // Logged-in clients never compete with them: they keep working.
    for (RpcLine* c : {&operatorClient, loggedIn[0].get(), loggedIn[3].get()})
        QCOMPARE(RpcLine::rows(c->select(buildStatement(Statement::ClassDevices, {"1"}))).size(),
                 5);

    // Silent connections that never log in give their slots back; then anyone gets in again.
    loggedIn[3].reset();
    QTRY_VERIFY_WITH_TIMEOUT(closedByServer(silent.front()->socket, 100), 15000);
    QVERIFY(closedByServer(silent[51]->socket, 5000));
    QVERIFY(closedByServer(mine.front()->socket, 5000));
    QCOMPARE(countFull(), 28); // and no more were turned away meanwhile
    RpcLine late;
    QVERIFY(connectFrom(late, "127.0.0.63", server.port()));
    QVERIFY(late.login("other", "pass2"));
    QVERIFY(operatorClient.call("TServerMethods.EchoString", "x")["result"] == "x");
}

void TestServerAbuse::slowAndSilentClients() {
    TestServer server;
    QVERIFY(server.start({"--line-timeout", "1", "--login-timeout", "2"}));
    RpcLine loggedIn;
    QVERIFY(loggedIn.connectTo(server.port()));
    QVERIFY(loggedIn.login("operator", "secret"));
    RpcLine silent;
    QVERIFY(silent.connectTo(server.port()));
    RpcLine dribbler;
    QVERIFY(dribbler.connectTo(server.port()));
    QVERIFY(dribbler.login("other", "pass2")); // logging in does not buy time for a half line

    // A request sent a few bytes at a time, never finished.
    const QByteArray part = R"({"jsonrpc":"2.0","id":1,"method":"TServerMethods.EchoString")";
    QElapsedTimer timer;
    timer.start();
    QJsonObject answer;
    for (qsizetype i = 0; i < part.size() && answer.isEmpty(); i += 2) {
        dribbler.sendRaw(part.mid(i, 2));
        answer = dribbler.readAnswer(200);
    }
    QCOMPARE(RpcLine::errorCode(answer), -32600);
    QVERIFY2(timer.elapsed() < 4000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(closedByServer(dribbler.socket, 3000));

    // Silence before a login ends at the limit, without a word; after a login it does not. The
    // logged-in connection is older than the silent one, so its limit passed first.
    QVERIFY(closedByServer(silent.socket, 5000));
    QCOMPARE(loggedIn.call("TServerMethods.EchoString", "still")["result"].toString(), "still");
}

void TestServerAbuse::hugeNamesLeaveMemoryAndLogBounded() {
    TestServer server;
    QVERIFY(server.start());
    RpcLine warmup;
    QVERIFY(warmup.connectTo(server.port()));
    QVERIFY(!warmup.login("nobody", "x"));
    const qint64 before = privateMemoryKb(server.processId());

    std::vector<std::unique_ptr<RpcLine>> clients(4);
    for (auto& c : clients) {
        c = std::make_unique<RpcLine>();
        QVERIFY(c->connectTo(server.port()));
    }
    int sent = 0;
    const auto round = [&] {
        for (auto& c : clients) {
            // A different megabyte name each time, as a flood would send.
            const QString name =
                QString(1000 * 1000, QChar(u'a' + sent % 26)) + QString::number(sent);
            c->sendRaw(loginRequest(++sent, name, "x"));
        }
        bool refused = true;
        for (auto& c : clients)
            refused = RpcLine::errorCode(c->readAnswer()) == -32602 && refused;
        return refused;
    };
    // Growth after the first round, not an absolute figure: the first round sets up buffers
    // that are kept on purpose. A name kept per request would grow it by 36 MB.
    QVERIFY(round());
    const qint64 afterOne = privateMemoryKb(server.processId());
    for (int i = 0; i < 9; ++i)
        QVERIFY(round());
    const qint64 after = privateMemoryKb(server.processId());
    qInfo("%d names of 1 MB; server private memory %lld KiB before, %lld after one round, "
          "%lld KiB after ten",
          sent, before, afterOne, after);
#ifndef QUELLIT_SANITIZED // shadow memory and quarantine make the figure meaningless there
    QVERIFY2(after - afterOne < 16 * 1024, qPrintable(QString::number(after - afterOne)));
#endif

    // A megabyte method name leaves a short line; identical refusals are counted, not repeated.
    RpcLine noisy;
    QVERIFY(noisy.connectTo(server.port()));
    const QString method = "TServerMethods." + QString(1000 * 1000, 'M');
    for (int i = 0; i < 30; ++i)
        QCOMPARE(RpcLine::errorCode(noisy.call(method, "x")), -32601);
    server.stop();
    const QStringList lines = server.logText().split('\n');
    qsizetype longest = 0;
    for (const QString& line : lines)
        longest = std::max(longest, line.size());
    QVERIFY2(longest < 1000, qPrintable(QString::number(longest)));
    QCOMPARE(lines.filter("MMMM").filter("refused").size(), 2); // the first, then the summary
    QVERIFY2(server.logText().contains(QRegularExpression("the same again 29 times.*MMM")),
             qPrintable(lines.filter("MMMM").join('\n')));
    QVERIFY(server.logText().contains("[cut, "));
}

void TestServerAbuse::guessingFromManyConnectionsIsSpaced() {
    TestServer server;
    QVERIFY(server.start());
    std::vector<std::unique_ptr<RpcLine>> guessers(60);
    for (auto& g : guessers) {
        g = std::make_unique<RpcLine>();
        QVERIFY(g->connectTo(server.port()));
    }
    int id = 0;
    for (auto& g : guessers) {
        ++id;
        g->sendRaw(loginRequest(id, "operator", "guess" + QString::number(id)));
    }

    // Meanwhile the operator, from another address, logs in at once: once the guesses are being
    // checked.
    QTRY_VERIFY_WITH_TIMEOUT(server.logText().contains("wrong name or password for operator"),
                             15000);
    RpcLine real;
    QVERIFY(connectFrom(real, "127.0.0.2", server.port()));
    QElapsedTimer timer;
    timer.start();
    QVERIFY(real.login("operator", "secret"));
    QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));

    // Every guess is answered "failed", most of them without a check.
    for (auto& g : guessers)
        QCOMPARE(RpcLine::rows(g->readAnswer(15000)).size(), 0);
    server.stop();
    const QString log = server.logText();
    // A summary line repeats the refusal it counts: it adds its count, not itself.
    int checked = 0;
    static const QRegularExpression again("the same again (\\d+) times");
    for (const QString& line : log.split('\n')) {
        if (!line.contains("wrong name or password for operator"))
            continue;
        const auto m = again.match(line);
        checked += m.hasMatch() ? m.captured(1).toInt() : 1;
    }
    qInfo("%d of 60 simultaneous guesses were checked", checked);
    // The spacing lets about ten through within the longest wait; on a busy machine the checks
    // end later and one or two more may fit. Unthrottled, all 16 admitted would be checked.
    QVERIFY2(checked >= 3 && checked <= 12, qPrintable(log));
    QVERIFY(log.contains("refused unchecked"));
}

void TestServerAbuse::memoryReturnsAfterBigLines() {
#ifdef QUELLIT_SANITIZED
    QSKIP("memory figures mean nothing under a sanitizer");
#endif
    TestServer server;
    QVERIFY(server.start({"--max-pre-login", "500", "--max-pre-login-per-address", "500"}));
    RpcLine warmup;
    QVERIFY(warmup.connectTo(server.port()));
    QCOMPARE(warmup.call("TServerMethods.EchoString", "x")["result"].toString(), "x");
    const qint64 before = privateMemoryKb(server.processId());

    // Big requests and big answers on many connections at once.
    const QString big(1000 * 1000, 'e');
    std::vector<std::unique_ptr<RpcLine>> clients(200);
    for (auto& c : clients) {
        c = std::make_unique<RpcLine>();
        QVERIFY(c->connectTo(server.port()));
    }
    int n = 0;
    for (auto& c : clients) {
        const bool echo = ++n % 2 == 0;
        c->sendRaw(echo ? RpcLine::requestLine(n, "TServerMethods.EchoString", big)
                        : RpcLine::requestLine(n, "TServerMethods.Unknown" + big, "x"));
    }
    qint64 peak = 0;
    for (auto& c : clients) {
        QVERIFY(!c->readAnswer(30000).isEmpty());
        peak = std::max(peak, privateMemoryKb(server.processId()));
    }
    clients.clear();
    // The server gives back what the burst took once the connections are gone.
    qint64 after = 0;
    QTRY_VERIFY2_WITH_TIMEOUT((after = privateMemoryKb(server.processId())) - before < 50 * 1024,
                              qPrintable(QString::number(after - before)), 8000);
    qInfo("server private memory %lld KiB before, peak %lld KiB, %lld KiB after", before, peak,
          after);
}

QTEST_GUILESS_MAIN(TestServerAbuse)
#include "tst_serverabuse.moc"
