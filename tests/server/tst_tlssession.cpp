// The server's TLS unit over a loopback socket pair, against a real QSslSocket client: the
// server side only moves bytes between the socket and the session.
#include "meterserver/TlsSession.h"
#include "protocol/Rpc.h"
#include "tests/support/TestCertificate.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using quellit::meterserver::TlsContext;
using quellit::meterserver::TlsSession;
using quellit::meterserver::TlsSetupError;

namespace {

// One accepted connection whose plaintext is answered line by line with its upper case.
struct ServerEnd {
    // Taken from the listener in accept, which releases the listener's parenting so this pointer
    // alone owns it.
    std::unique_ptr<QTcpSocket> socket;
    std::unique_ptr<TlsSession> tls;
    // Decrypted bytes not yet ending in a newline; they carry over to the next pump.
    QByteArray plain;
    // State returned by the last feed; tests poll it with QTRY_COMPARE.
    TlsSession::State state = TlsSession::State::Handshaking;

    // Reads all ciphertext, lets the session append plaintext and report its state, answers every
    // complete line upper-cased, then sends whatever the session has to send. Sending after the
    // loop also delivers handshake records when no line is complete.
    void pump() {
        const QByteArray cipher = socket->readAll();
        state = tls->feed(cipher, plain);
        // Example: after "one\ntw" arrives, "one\n" is answered and "tw" stays; the next "o\n"
        // completes "two\n".
        for (qsizetype nl; (nl = plain.indexOf('\n')) >= 0;) {
            tls->write(plain.left(nl + 1).toUpper());
            plain.remove(0, nl + 1);
        }
        if (tls->hasOutgoing())
            socket->write(tls->takeOutgoing());
    }
};

} // namespace

class TlsSessionTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<TestCertificate> m_cert;
    std::unique_ptr<TlsContext> m_context;
    // One listener serves all test functions; each client connects to its port, and accept takes
    // the connection.
    QTcpServer m_listener;
    // One connection at a time; accept replaces it.
    ServerEnd m_server;

    void accept() {
        QTRY_VERIFY(m_listener.hasPendingConnections());
        // Resetting drops the previous socket and session before the new ones are made.
        m_server = {};
        m_server.socket.reset(m_listener.nextPendingConnection());
        // nextPendingConnection returns a child of the listener; without clearing the parent, both
        // the listener and the unique_ptr would own it.
        m_server.socket->setParent(nullptr);
        m_server.tls = std::make_unique<TlsSession>(*m_context);
        // Each later arrival is pumped through readyRead.
        connect(m_server.socket.get(), &QTcpSocket::readyRead, this, [this] { m_server.pump(); });
        // What came before the connection was taken gets no signal of its own.
        if (m_server.socket->bytesAvailable() > 0)
            m_server.pump();
    }

    std::unique_ptr<QSslSocket> client(QSsl::SslProtocol protocol = QSsl::TlsV1_3) {
        auto socket = std::make_unique<QSslSocket>();
        // The client asks for the certificate without failing on the test certificate;
        // linesCrossBothWaysOverTls13 checks the fingerprint itself.
        socket->setPeerVerifyMode(QSslSocket::QueryPeer);
        QSslConfiguration config = socket->sslConfiguration();
        config.setProtocol(protocol);
        socket->setSslConfiguration(config);
        // The handshake starts before the server side is accepted; accept's bytesAvailable check
        // handles the hello that is already waiting.
        socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), m_listener.serverPort());
        return socket;
    }

  private slots:
    void initTestCase() {
        m_cert = std::make_unique<TestCertificate>();
        // Built once from the test certificate; every TlsSession in accept is made from this
        // context.
        m_context = std::make_unique<TlsContext>(m_cert->certFile(), m_cert->keyFile());
        // Any free port on the loopback address.
        QVERIFY(m_listener.listen(QHostAddress::LocalHost));
    }

    void fingerprintIsTheCertificates() {
        QCOMPARE(m_context->fingerprint(), m_cert->fingerprint());
    }

    void unusableFilesAreNamed_data() {
        QTest::addColumn<bool>("badCert");
        QTest::addColumn<QString>("mustName");
        QTest::newRow("missing certificate") << true << QStringLiteral("certificate");
        QTest::newRow("key is not a key") << false << QStringLiteral("key");
    }
    void unusableFilesAreNamed() {
        QFETCH(bool, badCert);
        QFETCH(QString, mustName);
        const QString missing = QStringLiteral("/nonexistent/file.pem");
        try {
            // The first row pairs a missing certificate with the real key; the second passes the
            // certificate file as the key. The error text must name which part failed and its
            // path.
            TlsContext context(badCert ? missing : m_cert->certFile(),
                               badCert ? m_cert->keyFile() : m_cert->certFile());
            QFAIL("an unusable file was accepted");
        } catch (const TlsSetupError& e) {
            const QString text = QString::fromUtf8(e.what());
            QVERIFY2(text.contains(mustName), qPrintable(text));
            QVERIFY2(text.contains(badCert ? missing : m_cert->certFile()), qPrintable(text));
        }
    }

    void linesCrossBothWaysOverTls13() {
        auto socket = client();
        accept();
        QTRY_VERIFY(socket->isEncrypted());
        QCOMPARE(socket->sessionProtocol(), QSsl::TlsV1_3);
        // Upper-case, colon-separated SHA-256 hex, the form in which the context's fingerprint is
        // compared.
        QCOMPARE(
            QString::fromLatin1(
                socket->peerCertificate().digest(QCryptographicHash::Sha256).toHex(':').toUpper()),
            m_cert->fingerprint());
        // Small, split over many records, and one larger than a record.
        const QByteArray big = QByteArray(200 * 1024, 'x') + '\n';
        // One line split across two writes: the server must join pieces from separate feeds.
        socket->write("one\ntw");
        socket->write("o\n");
        socket->write(big);
        const QByteArray expected = "ONE\nTWO\n" + big.toUpper();
        QByteArray got;
        // Accumulates until enough bytes have arrived, allowing 20 seconds for the large echo.
        QTRY_VERIFY_WITH_TIMEOUT((got += socket->readAll()).size() >= expected.size(), 20000);
        QCOMPARE(got, expected);
        QCOMPARE(m_server.state, TlsSession::State::Open);

        socket->disconnectFromHost();
        // A client close turns the server's state into PeerClosed.
        QTRY_COMPARE(m_server.state, TlsSession::State::PeerClosed);
    }

    void plainClientGetsOneErrorLine() {
        QTcpSocket socket;
        // Plain TCP, without TLS, to the same listener.
        socket.connectToHost(QHostAddress::LocalHost, m_listener.serverPort());
        accept();
        QVERIFY(socket.waitForConnected(5000));
        socket.write(
            R"({"jsonrpc":"2.0","id":1,"method":"TServerMethods.EchoString","params":["x"]})"
            "\n");
        QTRY_VERIFY(socket.canReadLine());
        const QJsonObject answer = QJsonDocument::fromJson(socket.readLine()).object();
        const QJsonObject error = answer.value(QStringLiteral("error")).toObject();
        // The answer is one JSON error line carrying the EncryptionMismatch code and the session's
        // fixed text.
        QCOMPARE(error.value(QStringLiteral("code")).toInt(),
                 quellit::protocol::ErrorCode::EncryptionMismatch);
        QCOMPARE(error.value(QStringLiteral("message")).toString(), TlsSession::plainClientText());
        QCOMPARE(m_server.state, TlsSession::State::PlainClient);
        // Nothing but that line: the request was never read as one.
        QVERIFY(!m_server.tls->write("late\n"));
    }

    void brokenHandshakesFail_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("tls12Client");
        QTest::newRow("garbage after a handshake byte")
            << QByteArray("\x16\x03\x01\x00\x05hello", 10) << false;
        // No bytes written by the test: the TLS 1.2 client sends its own hello, and the session
        // must reach Failed.
        QTest::newRow("client offering only TLS 1.2") << QByteArray() << true;
    }
    void brokenHandshakesFail() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, tls12Client);
        std::unique_ptr<QTcpSocket> socket;
        if (tls12Client) {
            socket = client(QSsl::TlsV1_2);
        } else {
            socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(QHostAddress::LocalHost, m_listener.serverPort());
        }
        accept();
        // Only the raw-socket row writes its bytes by hand.
        if (!bytes.isEmpty()) {
            QVERIFY(socket->waitForConnected(5000));
            socket->write(bytes);
        }
        QTRY_COMPARE(m_server.state, TlsSession::State::Failed);
        // A failed session keeps a non-empty reason and refuses further writes.
        QVERIFY(!m_server.tls->failure().isEmpty());
        QVERIFY(!m_server.tls->write("x\n"));
        // For the TLS client, waits until it has stopped connecting and is not encrypted, so the
        // failure reached the client as well; qobject_cast gives null for the plain socket.
        if (auto* ssl = qobject_cast<QSslSocket*>(socket.get()))
            QTRY_VERIFY(!ssl->isEncrypted() && ssl->state() != QAbstractSocket::ConnectingState);
    }
};

QTEST_GUILESS_MAIN(TlsSessionTest)
#include "tst_tlssession.moc"
