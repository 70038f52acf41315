// The connection over TLS against a real QuellitServer: first-use trust, pins, a CA file, the
// two mismatches of plain and encrypted ends, and what an eavesdropper on loopback sees.
#include "FakeServer.h"
#include "platform/core/DsConnection.h"
#include "platform/core/Error.h"
#include "protocol/Rpc.h"
#include "protocol/Statements.h"
#include "tests/support/TcpRelay.h"
#include "tests/support/TestCertificate.h"
#include "tests/support/TestServer.h"

#include <QRegularExpression>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

using quellit::DsConnection;
using quellit::protocol::buildStatement;
using quellit::protocol::Statement;

namespace {

const QString Echo = QString::fromLatin1(quellit::protocol::Method::EchoString);

// Collects every question the connection puts to its hooks, so a test can check both whether a
// question came and its exact wording; an empty list means that hook was never called.
struct Asked {
    QStringList trust; // "host port fingerprint" per question
    // One "host port" entry per question about switching a plain connection to encryption.
    QStringList switches;
};

std::unique_ptr<DsConnection> connectionTo(quint16 port, const QMap<QString, QString>& params,
                                           Asked& asked, bool trust, bool agree) {
    // Does not call open, so each test decides when connecting happens and can catch its failure
    // with errorOf.
    auto c = std::make_unique<DsConnection>();
    // Ten seconds for normal calls; handshakeWithAMisbehavingPeer and serverStoppedWhileCalling
    // lower it on their own connections.
    c->setTimeoutMs(10000);
    c->setParam(QStringLiteral("HostName"), QStringLiteral("127.0.0.1"));
    c->setParam(QStringLiteral("Port"), QString::number(port));
    // Applied after HostName and Port, so a caller's params would also replace those two.
    for (auto it = params.begin(); it != params.end(); ++it)
        c->setParam(it.key(), it.value());
    // Both hooks capture asked by reference; every caller declares its Asked before the
    // connection, so the connection is destroyed first and never writes to a dead object.
    c->setTrustHook([&asked, trust](const QString& host, const QString& p, const QString& fp) {
        asked.trust << host + QLatin1Char(' ') + p + QLatin1Char(' ') + fp;
        return trust;
    });
    c->setSwitchHook([&asked, agree](const QString& host, const QString& p) {
        asked.switches << host + QLatin1Char(' ') + p;
        return agree;
    });
    return c;
}

// Encrypted, with the server's certificate pinned.
QMap<QString, QString> pinnedTls(const QString& fingerprint) {
    // Tls set to 1 asks for encryption from the start; an empty fingerprint gives a connection
    // with no pin.
    return {{QStringLiteral("Tls"), QStringLiteral("1")},
            {QStringLiteral("Fingerprint"), fingerprint}};
}

// Returns the text of a quellit::Error thrown by f, or an empty string if f finishes; any other
// exception passes through. A failing QCOMPARE inside f only returns from f, so the failure is
// still recorded but errorOf reports no error text.
QString errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const quellit::Error& e) {
        return e.text();
    }
    return {};
}

} // namespace

// Certificates and the two shared servers are made once; tests that stop, restart or reconfigure a
// server start their own TestServer, so they never disturb the shared ones.
class TlsConnectionTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestCertificate> m_cert;
    std::unique_ptr<TestCertificate> m_other; // another server's certificate
    // Started with m_cert's server arguments, so it presents m_cert.
    std::unique_ptr<TestServer> m_tlsServer;
    // Started with no arguments, so it speaks plain text.
    std::unique_ptr<TestServer> m_plainServer;

  private slots:
    // Runs once before the first test; a QVERIFY failure here aborts the whole test case, since
    // every later test needs these objects.
    void initTestCase() {
        m_cert = std::make_unique<TestCertificate>();
        // Never served; only its fingerprint and certificate file are used, as a pin and a CA file
        // that do not belong to m_tlsServer.
        m_other = std::make_unique<TestCertificate>();
        m_tlsServer = std::make_unique<TestServer>();
        QVERIFY(m_tlsServer->start(m_cert->serverArgs()));
        m_plainServer = std::make_unique<TestServer>();
        QVERIFY(m_plainServer->start());
    }

    // pin names a fingerprint ("right", "right-plain", "other" or empty); useCaFile adds a CaFile
    // parameter and otherCa picks m_other's file for it; trust is the trust hook's answer;
    // asksTrust says whether that hook must be called; errorNames are texts the error must
    // contain, resolved like pins.
    void certificateChecks_data() {
        QTest::addColumn<QString>("pin");
        QTest::addColumn<bool>("useCaFile");
        QTest::addColumn<bool>("otherCa");
        QTest::addColumn<bool>("trust");
        QTest::addColumn<bool>("connects");
        QTest::addColumn<bool>("asksTrust");
        QTest::addColumn<QStringList>("errorNames");

        // Pins are named here and resolved to fingerprints by the test.
        QTest::newRow("first use, accepted")
            << QString() << false << false << true << true << true << QStringList();
        // The trust hook refuses, so open fails with the refusal text, and the fingerprint it was
        // shown is not kept.
        QTest::newRow("first use, refused") << QString() << false << false << false << false << true
                                            << QStringList{QStringLiteral("没有信任")};
        // A matching pin connects with trust false, since no question is asked at all.
        QTest::newRow("pinned, same")
            << QStringLiteral("right") << false << false << false << true << false << QStringList();
        // The pin is compared without regard to colons or letter case: a fingerprint written
        // "AB:CD" would pass as "abcd".
        QTest::newRow("pinned, lower case without colons")
            << QStringLiteral("right-plain") << false << false << false << true << false
            << QStringList();
        // trust is true but never asked: a pin that differs from the served certificate fails
        // outright, and the message names both fingerprints.
        QTest::newRow("changed certificate")
            << QStringLiteral("other") << false << false << true << false << false
            << QStringList{QStringLiteral("other"), QStringLiteral("right")};
        // With no pin, the server's own certificate file given as CaFile is enough: the connection
        // succeeds without a trust question even though the hook would refuse.
        QTest::newRow("CA file that signed it")
            << QString() << true << false << false << true << false << QStringList();
        // A CA file that did not sign the served certificate fails with that error and does not
        // fall back to asking, although the hook would accept.
        QTest::newRow("CA file of someone else") << QString() << true << true << true << false
                                                 << false << QStringList{QStringLiteral("不可信")};
    }
    void certificateChecks() {
        QFETCH(QString, pin);
        QFETCH(bool, useCaFile);
        QFETCH(bool, otherCa);
        QFETCH(bool, trust);
        QFETCH(bool, connects);
        QFETCH(bool, asksTrust);
        QFETCH(QStringList, errorNames);
        const QString right = m_cert->fingerprint();
        const QString other = m_other->fingerprint();
        // Turns the pin and error names of the rows into real text; with right "AB:CD",
        // "right-plain" yields "abcd".
        const auto resolve = [&](const QString& name) {
            if (name == QLatin1String("right"))
                return right;
            if (name == QLatin1String("right-plain"))
                return QString(right).remove(QLatin1Char(':')).toLower();
            if (name == QLatin1String("other"))
                return other;
            // Any other name stands as written, so an empty pin stays empty and the literal error
            // texts of the rows are matched unchanged.
            return name;
        };
        QMap<QString, QString> params = pinnedTls(resolve(pin));
        if (useCaFile)
            params[QStringLiteral("CaFile")] = otherCa ? m_other->certFile() : m_cert->certFile();
        Asked asked;
        auto c = connectionTo(m_tlsServer->port(), params, asked, trust, true);
        // Open and echo run under one errorOf, so a failure in either yields the error text, and
        // the echo proves calls cross the encrypted line.
        const QString error = errorOf([&] {
            c->open();
            QCOMPARE(c->call(Echo, QStringLiteral("x")).toString(), QStringLiteral("x"));
        });
        // A failed row must leave the connection neither connected nor encrypted, not half open.
        QCOMPARE(error.isEmpty(), connects);
        QCOMPARE(c->connected(), connects);
        QCOMPARE(c->encrypted(), connects);
        for (const QString& name : errorNames)
            QVERIFY2(error.contains(resolve(name)), qPrintable(error));
        // When the hook is asked, it is asked exactly once, naming the loopback host, the server's
        // port and the real fingerprint even in the refused row.
        QCOMPARE(
            asked.trust,
            asksTrust
                ? QStringList{QStringLiteral("127.0.0.1 %1 %2").arg(m_tlsServer->portText(), right)}
                : QStringList());
        QVERIFY(asked.switches.isEmpty());
        // An accepted certificate is pinned; a refused or mismatching one changes no pin.
        QCOMPARE(c->param(QStringLiteral("Fingerprint")),
                 asksTrust && trust ? right : resolve(pin));
    }

    // clientTls true pairs an encrypting client with the plain server, false a plain client with
    // the TLS server; tlsSetting is the Tls parameter, empty meaning not set; error is a text the
    // failure must contain, empty when the row must succeed.
    void mismatchedEnds_data() {
        QTest::addColumn<bool>("clientTls");
        QTest::addColumn<QString>("tlsSetting");
        QTest::addColumn<bool>("agree");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("switchQuestions");
        QTest::addColumn<bool>("endsEncrypted");

        // The TLS client meets a plain server: it fails with that text before sending any login,
        // and no switch question is asked.
        QTest::newRow("TLS client, plain server")
            << true << QStringLiteral("1") << true << QStringLiteral("不加密连接，登录信息没有发送")
            << 0 << false;
        // A client not asking for TLS meets the TLS server, is asked once whether to switch, and
        // fails when it refuses.
        QTest::newRow("plain client without a setting, switch refused")
            << false << QString() << false << QStringLiteral("只接受加密连接") << 1 << false;
        // The same client agrees, ends encrypted and the login succeeds.
        QTest::newRow("plain client without a setting, switch agreed")
            << false << QString() << true << QString() << 1 << true;
        // Even an explicit "0" is asked, and switches when it agrees.
        QTest::newRow("plain client set to plain, switch agreed")
            << false << QStringLiteral("0") << true << QString() << 1 << true;
    }
    void mismatchedEnds() {
        QFETCH(bool, clientTls);
        QFETCH(QString, tlsSetting);
        QFETCH(bool, agree);
        QFETCH(QString, error);
        QFETCH(int, switchQuestions);
        QFETCH(bool, endsEncrypted);
        TestServer& server = clientTls ? *m_plainServer : *m_tlsServer;
        Asked asked;
        // The fingerprint is pinned to m_cert in every row, so after a switch the certificate
        // check passes on the pin alone.
        auto c = connectionTo(server.port(),
                              {{QStringLiteral("Tls"), tlsSetting},
                               {QStringLiteral("Fingerprint"), m_cert->fingerprint()}},
                              asked, true, agree);
        // A correct login answers with one dataset holding one row, which the lambda checks.
        const QString login = buildStatement(
            Statement::LoginCheck, {QStringLiteral("operator"), QStringLiteral("secret")});
        const QString got = errorOf([&] {
            c->open();
            const auto datasets = c->selectData(login);
            QCOMPARE(datasets.size(), 1);
            QCOMPARE(datasets[0].rowCount(), 1);
        });
        // An empty expected error means the whole lambda must succeed; otherwise the error must
        // contain the expected text.
        QVERIFY2(error.isEmpty() ? got.isEmpty() : got.contains(error), qPrintable(got));
        QCOMPARE(asked.switches.size(), switchQuestions);
        QCOMPARE(c->encrypted(), endsEncrypted);
        // Only an agreed switch writes Tls back as "1"; otherwise the parameter keeps its value,
        // so the refused row keeps an empty one and the TLS client row keeps "1".
        QCOMPARE(c->param(QStringLiteral("Tls")),
                 switchQuestions && agree ? QStringLiteral("1") : tlsSetting);
        if (clientTls) {
            // The plain server saw a handshake and said why it closed; no call was made.
            QTRY_VERIFY(server.logText().contains(QStringLiteral("client asked for TLS")));
            QVERIFY(!server.logText().contains(QStringLiteral("login")));
        }
    }

    // A client from before encryption meets a server that encrypts, with a login to make or with
    // a session to resume after the server's upgrade: only the probe crosses the line in clear,
    // then the switch is offered and everything else goes encrypted.
    void upgradeSendsNothingSecretInClear_data() {
        // false: the server encrypts from the start and the client logs in through it. true: the
        // server starts plain, the client logs in, then the server restarts with TLS and the
        // session must carry on.
        QTest::addColumn<bool>("session");
        QTest::newRow("login") << false;
        QTest::newRow("session resumed after the server's upgrade") << true;
    }
    void upgradeSendsNothingSecretInClear() {
        QFETCH(bool, session);
        // A server of its own, because the session row restarts it.
        TestServer server;
        QVERIFY(server.start(session ? QStringList() : m_cert->serverArgs()));
        TcpRelay relay(server.port());
        Asked asked;
        // No Tls parameter, so the client starts plain; the pin avoids a trust question, and the
        // hook would refuse one anyway.
        auto c =
            connectionTo(relay.port(), {{QStringLiteral("Fingerprint"), m_cert->fingerprint()}},
                         asked, false, true);
        const QString login = buildStatement(
            Statement::LoginCheck, {QStringLiteral("operator"), QStringLiteral("secret")});
        QByteArray token;
        if (session) {
            c->open();
            QCOMPARE(c->selectData(login)[0].rowCount(), 1);
            // Plain, the login answer shows the token to anyone on the line.
            const QRegularExpression tokenRow(
                QStringLiteral("\"Session_Token\"\\],\"rows\":\\[\\[\"([^\"]+)\""));
            // Takes the first cell after the Session_Token header of the plain login answer in the
            // captured bytes; the row fails at once if no token was found there.
            token = tokenRow.match(QString::fromUtf8(relay.captured())).captured(1).toUtf8();
            QVERIFY(!token.isEmpty());
            // From now on the server encrypts, so the client's next call cannot reuse its plain
            // line.
            QVERIFY(server.restart(m_cert->serverArgs()));
        }
        // Only bytes captured after this point are searched for secrets, so the deliberately plain
        // login of the session row is left out.
        const qsizetype before = relay.captured().size();
        const QString failed = errorOf([&] {
            if (!session) {
                c->open();
                QCOMPARE(c->selectData(login)[0].rowCount(), 1);
            }
            // In the session row this is the first call after the restart and has to reconnect,
            // switch and resume with the token before it can answer with five devices.
            QCOMPARE(
                c->selectData(buildStatement(Statement::ClassDevices, {QStringLiteral("1")}))[0]
                    .rowCount(),
                5);
        });
        const QByteArray line = relay.captured().mid(before);
        // The token is empty in the login row and is skipped there; the message names the value
        // that leaked.
        for (const QByteArray& secret : {QByteArray("operator"), QByteArray("secret"), token})
            QVERIFY2(secret.isEmpty() || !line.contains(secret), secret.constData());
        QVERIFY2(failed.isEmpty(), qPrintable(failed + QLatin1Char('\n') + server.logText()));
        QCOMPARE(asked.switches, QStringList{QStringLiteral("127.0.0.1 %1").arg(relay.port())});
        QVERIFY(asked.trust.isEmpty());
        QVERIFY(c->encrypted());
        QVERIFY(c->hasSessionToken());
        // Requires this probe text among the checked bytes, so the secret checks above cannot pass
        // only because nothing was captured.
        QVERIFY(line.contains("Server.Health"));
    }

    // A long answer leaves the server in large pieces, sealed straight from its queue, and
    // faster than the client reads: over TLS it arrives exactly as over a plain line.
    void longAnswerArrivesWhole() {
        TestServer plain;
        TestServer tls;
        // Both servers get the same data before they start: i runs from 100 to 30099, which is
        // 30000 rows spread over devices 1 to 5 by 1 + i % 5.
        for (TestServer* server : {&plain, &tls})
            server->exec(QStringLiteral(
                "WITH RECURSIVE n(i) AS (SELECT 100 UNION ALL SELECT i + 1 FROM n WHERE i < 30099) "
                "INSERT INTO Sb_Data_Tb SELECT i, 1 + i % 5, i * 0.5, 1.25, 31.25, 3, 0.5, 1000, "
                "0.01, 50, 1, 40, 36, 2, i, 0, 1.5, 0, '0', '0', '0', "
                "datetime('2026-10-01', '+' || i || ' minutes') FROM n"));
        QVERIFY(plain.start());
        QVERIFY(tls.start(m_cert->serverArgs()));
        // One query over all readings of class 1, which makes the long answer.
        const QString all = buildStatement(Statement::ClassReadings, {QStringLiteral("1")});
        const QString login = buildStatement(
            Statement::LoginCheck, {QStringLiteral("operator"), QStringLiteral("secret")});
        QList<QStringList> answers;
        for (TestServer* server : {&plain, &tls}) {
            Asked asked;
            // Tls "1" for the TLS server and "0" for the plain one; both hooks refuse, so an
            // unexpected question would make the run fail.
            auto c = connectionTo(server->port(),
                                  {{QStringLiteral("Tls"),
                                    server == &tls ? QStringLiteral("1") : QStringLiteral("0")},
                                   {QStringLiteral("Fingerprint"), m_cert->fingerprint()}},
                                  asked, false, false);
            c->open();
            QCOMPARE(c->selectData(login)[0].rowCount(), 1);
            const auto datasets = c->selectData(all);
            QCOMPARE(c->encrypted(), server == &tls);
            QStringList rows;
            // Each row becomes its cells joined by '|', so the comparison covers every value in
            // order.
            for (int r = 0; r < datasets[0].rowCount(); ++r) {
                QStringList cells;
                for (int col = 0; col < datasets[0].columnCount(); ++col)
                    cells << datasets[0].value(r, col);
                rows << cells.join(QLatin1Char('|'));
            }
            answers << rows;
        }
        // More than 30000 rows proves the answer really is long before it is compared.
        QVERIFY(answers[0].size() > 30000);
        // The TLS answer must equal the plain one row by row, with nothing lost, doubled or
        // reordered.
        QCOMPARE(answers[1], answers[0]);
    }

    // The package makes a P-256 certificate; one an administrator brings may be RSA.
    void rsaCertificateServes() {
        // Apart from the RSA key, this repeats the pinned case; the pin means no trust question.
        const TestCertificate rsa(TestCertificate::Key::Rsa2048);
        TestServer server;
        QVERIFY(server.start(rsa.serverArgs()));
        Asked asked;
        auto c = connectionTo(server.port(), pinnedTls(rsa.fingerprint()), asked, false, false);
        const QString failed = errorOf([&] {
            c->open();
            QCOMPARE(c->call(Echo, QStringLiteral("x")).toString(), QStringLiteral("x"));
        });
        QVERIFY2(failed.isEmpty(), qPrintable(failed + QLatin1Char('\n') + server.logText()));
        QVERIFY(c->encrypted());
        QVERIFY(asked.trust.isEmpty());
    }

    // The refusal of a full server comes after the handshake: a client that expects encryption
    // could not read it otherwise, and would blame the encryption instead.
    void fullServerSaysSoEncrypted() {
        TestServer server;
        QStringList args = m_cert->serverArgs();
        // One connection before login per address, so the first client's open line uses it up.
        args << QStringLiteral("--max-pre-login-per-address") << QStringLiteral("1");
        QVERIFY(server.start(args));
        const QMap<QString, QString> params = pinnedTls(m_cert->fingerprint());
        Asked asked;
        auto first = connectionTo(server.port(), params, asked, false, false);
        first->open();
        QCOMPARE(first->call(Echo, QStringLiteral("x")).toString(), QStringLiteral("x"));
        // The second client shares host, address and Asked with the first and is refused by the
        // server.
        auto second = connectionTo(server.port(), params, asked, false, false);
        const QString got = errorOf([&] {
            second->open();
            second->call(Echo, QStringLiteral("y"));
        });
        // The server's own text reaches the client only because it is sent after the handshake.
        QVERIFY2(got.contains(QStringLiteral("too many connections from 127.0.0.1")),
                 qPrintable(got));
        QVERIFY(asked.trust.isEmpty() && asked.switches.isEmpty());
        // The first client is still served.
        QCOMPARE(first->call(Echo, QStringLiteral("z")).toString(), QStringLiteral("z"));
    }

    // What the operator reads when the other end does not shake hands: it stays silent, hangs
    // up, or answers in plain text like a server from before encryption.
    void handshakeWithAMisbehavingPeer_data() {
        // 0 stays silent, 1 hangs up at once, 2 answers a plain-text JSON-RPC error and then stays
        // silent.
        QTest::addColumn<int>("behaviour");
        QTest::addColumn<QStringList>("mentions");
        QTest::newRow("silent") << 0
                                << QStringList{QStringLiteral("建立加密连接"),
                                               QStringLiteral("没有应答")};
        QTest::newRow("hangs up") << 1
                                  << QStringList{QStringLiteral("建立加密连接"),
                                                 QStringLiteral("服务器关闭了连接")};
        QTest::newRow("plain text") << 2 << QStringList{QStringLiteral("不加密连接")};
    }
    void handshakeWithAMisbehavingPeer() {
        QFETCH(int, behaviour);
        QFETCH(QStringList, mentions);
        // The handler returns at once for 1; rows 0 and 2 end in stayQuiet until the fake server
        // stops.
        FakeServer fake(
            [behaviour](QTcpSocket& socket, const std::atomic_bool& stopping) {
                if (behaviour == 1)
                    return;
                if (behaviour == 2)
                    FakeServer::send(socket, R"({"jsonrpc":"2.0","id":null,"error":)"
                                             R"({"code":-32600,"message":"not JSON"}})"
                                             "\n");
                FakeServer::stayQuiet(socket, stopping);
            },
            FakeServer::Probe::PassedOn);
        Asked asked;
        auto c = connectionTo(fake.port(), pinnedTls(m_cert->fingerprint()), asked, true, true);
        // One second instead of ten, so the silent row fails quickly.
        c->setTimeoutMs(1000);
        const QString error = errorOf([&] { c->open(); });
        for (const QString& text : mentions)
            QVERIFY2(error.contains(text), qPrintable(error));
        // Neither state may be left set after a failed handshake, and no hook is called.
        QVERIFY(!c->connected());
        QVERIFY(!c->encrypted());
        QVERIFY(asked.trust.isEmpty() && asked.switches.isEmpty());
    }

    // The server goes away between two calls over TLS, stopped in order (its goodbye waits on
    // the line) or killed: the next call finds the line dead, opens a new encrypted one and
    // resumes the session there.
    void serverGoneBetweenCallsReconnects_data() {
        QTest::addColumn<bool>("killed");
        QTest::newRow("stopped") << false;
        QTest::newRow("killed") << true;
    }
    void serverGoneBetweenCallsReconnects() {
        QFETCH(bool, killed);
        TestServer server;
        QVERIFY(server.start(m_cert->serverArgs()));
        Asked asked;
        // Both hooks refuse, so the reconnect has to succeed on the pin alone.
        auto c = connectionTo(server.port(), pinnedTls(m_cert->fingerprint()), asked, false, false);
        const QString devices = buildStatement(Statement::ClassDevices, {QStringLiteral("1")});
        const QString failed = errorOf([&] {
            c->open();
            QCOMPARE(
                c->selectData(buildStatement(Statement::LoginCheck, {QStringLiteral("operator"),
                                                                     QStringLiteral("secret")}))[0]
                    .rowCount(),
                1);
            QCOMPARE(c->selectData(devices)[0].rowCount(), 5);
            // Only the killed row kills the server first; the stopped row leaves the stopping to
            // restart.
            if (killed)
                server.kill();
            QVERIFY(server.restart());
            // The same five devices with no new LoginCheck, so the session must be resumed on the
            // new line.
            QCOMPARE(c->selectData(devices)[0].rowCount(), 5);
        });
        QVERIFY2(failed.isEmpty(), qPrintable(failed + QLatin1Char('\n') + server.logText()));
        QVERIFY(c->encrypted());
        QVERIFY(c->hasSessionToken());
        QVERIFY(asked.trust.isEmpty());
    }

    // The server stops while a client keeps asking for long answers over TLS: the call in flight
    // (or the one reconnect after it) fails with the operator's message, and the client
    // survives writing to a line the server has reset.
    void serverStoppedWhileCalling() {
        TestServer server;
        QVERIFY(server.start(m_cert->serverArgs()));
        // called is set after each long answer, ended when the client thread finishes, so the wait
        // loop below also ends if the client fails early.
        std::atomic_bool called{false};
        std::atomic_bool ended{false};
        // error and calls are written only by the client thread and read only after join, which
        // orders the accesses.
        QString error;
        int calls = 0;
        // The client runs on its own thread so the main thread can stop the server while a call is
        // in flight; the connection is made and used only there.
        std::thread client([&] {
            Asked asked;
            auto c =
                connectionTo(server.port(), pinnedTls(m_cert->fingerprint()), asked, false, false);
            // Five seconds bounds how long the failing call or the reconnect after it can hang
            // once the server is gone.
            c->setTimeoutMs(5000);
            error = errorOf([&] {
                c->open();
                c->selectData(buildStatement(
                    Statement::LoginCheck, {QStringLiteral("operator"), QStringLiteral("secret")}));
                const QString readings =
                    buildStatement(Statement::ClassReadings, {QStringLiteral("1")});
                for (; calls < 100000; ++calls) {
                    c->selectData(readings);
                    called = true;
                }
            });
            ended = true;
        });
        // A client that failed before its first long answer must not leave the test waiting.
        while (!called && !ended)
            QTest::qWait(10);
        // Stops the server once at least one long answer has arrived, or the client has already
        // ended.
        server.stop();
        client.join();
        QVERIFY2(called, qPrintable(error));
        // Either message is accepted, since the failure can come from the call in flight or from
        // the reconnect after it.
        QVERIFY2(error.contains(QStringLiteral("断开")) ||
                     error.contains(QStringLiteral("无法连接服务器")),
                 qPrintable(error));
        QVERIFY(calls < 100000);
    }

    // A whole session through a relay that records the line: encrypted, nothing of the
    // account, its passwords or the readings crosses it readable; plain, all of it does.
    void eavesdropperSeesNothing_data() {
        QTest::addColumn<bool>("tls");
        QTest::newRow("TLS") << true;
        QTest::newRow("plain, for contrast") << false;
    }
    void eavesdropperSeesNothing() {
        QFETCH(bool, tls);
        TestServer server;
        // The plain row starts the server without certificate arguments.
        QVERIFY(server.start(tls ? m_cert->serverArgs() : QStringList()));
        TcpRelay relay(server.port());
        Asked asked;
        auto c = connectionTo(relay.port(),
                              {{QStringLiteral("Tls"), tls ? QStringLiteral("1") : QString()},
                               {QStringLiteral("Fingerprint"), m_cert->fingerprint()}},
                              asked, false, false);
        const QString name = QStringLiteral("operator");
        const QString password = QStringLiteral("secret");
        // The new password is sent with the update, so it must not be readable on the line either.
        const QString changed = QStringLiteral("Fresh-Password-42");
        const QString failed = errorOf([&] {
            c->open();
            QCOMPARE(c->selectData(buildStatement(Statement::LoginCheck, {name, password}))[0]
                         .rowCount(),
                     1);
            // Readings of one device by name, expected to be four rows.
            QCOMPARE(
                c->selectData(buildStatement(Statement::DeviceReadings,
                                             {QStringLiteral("1"), QStringLiteral("一号表")}))[0]
                    .rowCount(),
                4);
            QCOMPARE(c->selectData(buildStatement(Statement::AccountCheck,
                                                  {QStringLiteral("1"), name, password}))[0]
                         .rowCount(),
                     1);
            // The password change goes through DataCommand, whose answer must be the boolean true.
            QCOMPARE(c->call(QString::fromLatin1(quellit::protocol::Method::DataCommand),
                             buildStatement(Statement::PasswordUpdate,
                                            {changed, QStringLiteral("1"), name, password}))
                         .toBool(),
                     true);
        });
        QVERIFY2(failed.isEmpty(), qPrintable(failed + QLatin1Char('\n') + server.logText()));
        c->close();
        const QByteArray line = relay.captured();
        // More than 1000 bytes proves the relay captured the session, so missing values mean
        // encryption and not an empty capture.
        QVERIFY(line.size() > 1000);
        // contains != tls: with TLS each value must be absent; plain, each must appear, so the
        // plain row proves the values really cross the line.
        for (const char* secret :
             {"operator", "secret", "Fresh-Password-42", "100.5", "31.25", "2026-11-02 08:30:00"})
            QVERIFY2(line.contains(secret) != tls, secret);
    }
};

// Test main without a GUI; it still runs an event loop, which qWait and QTRY_VERIFY rely on.
QTEST_GUILESS_MAIN(TlsConnectionTest)
#include "tst_tlsconnection.moc"
