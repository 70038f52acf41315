// Test tables spell many texts; plain literals keep them readable.
#undef QT_NO_CAST_FROM_ASCII

#include "protocol/Statements.h"
#include "tests/server/RpcLine.h"
#include "tests/support/TestServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

#include <memory>

using quellit::protocol::buildStatement;
using quellit::protocol::Statement;

// Long answers: streamed from the database cursor, never held whole, never in anyone's way.
class TestServerStreaming final : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void longAnswerStaysOutOfMemory();
    void slowReaderDoesNotStallOthers();
    void stopsWhileAClientReadsNothing();

  private:
    static constexpr int ExtraReadings = 400000;
    qint64 anonymousRssKb() const;
    void requestClassReadings(RpcLine& client);

    std::unique_ptr<TestServer> m_server;
};

void TestServerStreaming::initTestCase() {
    m_server = std::make_unique<TestServer>();
    m_server->exec(QString("INSERT INTO Sb_Data_Tb (Sb_Id, Ss_Ll, Zx_Lj, Z_Lj, Sb_Data_Time) "
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                           "WHERE i < %1) SELECT 1 + i % 2, i * 0.125, 1000 + i, 1, "
                           "'2026-12-01 00:00:00' FROM n")
                       .arg(ExtraReadings));
    QVERIFY(m_server->start());
}

qint64 TestServerStreaming::anonymousRssKb() const {
    QFile status(QString("/proc/%1/status").arg(m_server->processId()));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("RssAnon:"))
            return line.mid(8).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

void TestServerStreaming::requestClassReadings(RpcLine& client) {
    QVERIFY(client.connectTo(m_server->port()));
    QVERIFY(client.login("operator", "secret"));
    client.socket.setReadBufferSize(64 * 1024);
    client.sendRaw(
        QJsonDocument(
            QJsonObject{{"jsonrpc", "2.0"},
                        {"id", 1},
                        {"method", "TServerMethods.Select_Data"},
                        {"params", QJsonArray{buildStatement(Statement::ClassReadings, {"1"})}}})
            .toJson(QJsonDocument::Compact) +
        '\n');
}

void TestServerStreaming::longAnswerStaysOutOfMemory() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    QSKIP("memory figures mean nothing under a sanitizer");
#endif
    RpcLine client;
    requestClassReadings(client);
    qint64 total = 0;
    qint64 peakKb = 0;
    QByteArray tail;
    while (!tail.endsWith('\n')) {
        QVERIFY(client.socket.bytesAvailable() || client.socket.waitForReadyRead(10000));
        tail = client.socket.read(64 * 1024);
        total += tail.size();
        if (total % (1 << 20) < tail.size())
            peakKb = std::max(peakKb, anonymousRssKb());
    }
    // Every reading (about 100 bytes each on the wire) arrived, yet the server's own memory
    // never came near the size of the answer.
    QVERIFY2(total > qint64(ExtraReadings) * 90, qPrintable(QString::number(total)));
    qInfo("server anonymous memory peak %lld KiB while %lld bytes were answered", peakKb, total);
    QVERIFY2(peakKb > 0 && peakKb * 1024 < total / 2,
             qPrintable(QString("peak %1 KiB for %2 bytes").arg(peakKb).arg(total)));
}

void TestServerStreaming::slowReaderDoesNotStallOthers() {
    RpcLine slow;
    requestClassReadings(slow); // and never read
    QThread::msleep(300);
    RpcLine other;
    QVERIFY(other.connectTo(m_server->port()));
    QVERIFY(other.login("operator", "secret"));
    QElapsedTimer timer;
    timer.start();
    const QJsonObject answer = other.select(buildStatement(Statement::LatestDeviceReading, {"1"}));
    QCOMPARE(RpcLine::rows(answer).size(), 1);
    QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
}

void TestServerStreaming::stopsWhileAClientReadsNothing() {
    RpcLine stuck;
    requestClassReadings(stuck);
    QThread::msleep(300);
    QElapsedTimer timer;
    timer.start();
    m_server->stop();
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY2(m_server->logText().contains("stopped"), qPrintable(m_server->logText()));
}

QTEST_GUILESS_MAIN(TestServerStreaming)
#include "tst_serverstreaming.moc"
