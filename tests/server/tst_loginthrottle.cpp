// Test tables spell many texts; plain literals keep them readable.
#undef QT_NO_CAST_FROM_ASCII

#include "meterserver/LoginThrottle.h"

#include <QtTest>

#include <sodium.h>

using quellit::meterserver::LoginThrottle;
using namespace std::chrono_literals;

// The slow-down of failed logins, on a clock of its own so whole hours pass at once.
class TestLoginThrottle final : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() { QVERIFY(sodium_init() >= 0); }
    void guessesOneAfterAnotherWaitLonger();
    void aBurstIsSpacedLikeASeries();
    void aCleanAddressSkipsTheNamesQueue();
    void floodsOfNamesStayBounded();
};

void TestLoginThrottle::guessesOneAfterAnotherWaitLonger() {
    LoginThrottle throttle;
    auto now = LoginThrottle::Clock::time_point() + 1h;
    QList<qint64> waits;
    for (int i = 0; i < 7; ++i) {
        const auto a = throttle.admit("other", "10.0.0.1", now);
        QVERIFY(!a.refused);
        waits << a.wait.count();
        now += a.wait;
        throttle.failed("other", "10.0.0.1", now);
    }
    QCOMPARE(waits, (QList<qint64>{0, 0, 0, 500, 1000, 2000, 4000}));
    // Forgotten after a quiet quarter of an hour; a success forgets at once.
    now += 16min;
    QCOMPARE(throttle.admit("other", "10.0.0.1", now).wait.count(), 0);
    throttle.succeeded("other", "10.0.0.1");
}

void TestLoginThrottle::aBurstIsSpacedLikeASeries() {
    LoginThrottle throttle;
    const auto now = LoginThrottle::Clock::time_point() + 1h;
    int admitted = 0;
    qint64 longest = 0;
    for (int i = 0; i < 60; ++i) {
        const auto a = throttle.admit("operator", "10.0.0.1", now);
        if (!a.refused) {
            ++admitted;
            longest = std::max<qint64>(longest, a.wait.count());
        }
    }
    // Three free, then 0.5, 1, 2 and 4 s further apart; the rest would wait too long.
    QCOMPARE(admitted, 7);
    QCOMPARE(longest, 7500);
}

void TestLoginThrottle::aCleanAddressSkipsTheNamesQueue() {
    LoginThrottle throttle;
    auto now = LoginThrottle::Clock::time_point() + 1h;
    for (int i = 0; i < 12; ++i) {
        const auto a = throttle.admit("operator", "10.0.0.1", now);
        now += a.wait;
        throttle.failed("operator", "10.0.0.1", now);
    }
    QVERIFY(throttle.admit("operator", "10.0.0.1", now).wait > 1s);
    QCOMPARE(throttle.admit("operator", "10.0.0.2", now).wait.count(), 0);
    throttle.succeeded("operator", "10.0.0.2");
    // Once an address has failed, it queues like everyone else.
    throttle.failed("operator", "10.0.0.3", now);
    const auto queued = throttle.admit("operator", "10.0.0.3", now);
    QVERIFY(queued.refused || queued.wait > 1s);
}

void TestLoginThrottle::floodsOfNamesStayBounded() {
    LoginThrottle throttle;
    auto now = LoginThrottle::Clock::time_point() + 1h;
    // Every failure from a new address with a new name: nothing ever reaches a limit.
    for (int i = 0; i < 3 * LoginThrottle::MaxRecords; ++i) {
        const QByteArray address = QByteArray::number(i);
        const QString name = QString::number(i) + QString(200, 'n');
        if (!throttle.admit(name, address, now).refused)
            throttle.failed(name, address, now);
        if (i % 1000 == 0)
            now += 2s;
    }
    QVERIFY2(throttle.recordCount() <= 2 * LoginThrottle::MaxRecords,
             qPrintable(QString::number(throttle.recordCount())));
}

QTEST_GUILESS_MAIN(TestLoginThrottle)
#include "tst_loginthrottle.moc"
