// Test tables spell many texts; plain literals keep them readable.
#undef QT_NO_CAST_FROM_ASCII

#include "meterserver/LoginThrottle.h"

#include <QtTest>

#include <sodium.h>

using quellit::meterserver::LoginQueue;
using quellit::meterserver::LoginThrottle;
using namespace std::chrono_literals;

namespace {

using Clock = LoginThrottle::Clock;

// Runs a queue of attempts to the end on a clock of its own: every started check finishes at
// once with `outcome`. Returns the start times (from t0) and how many were refused unchecked.
struct Run {
    QList<qint64> starts;
    int refused = 0;
};
Run runQueue(LoginQueue& queue, Clock::time_point t0, LoginQueue::Outcome outcome) {
    Run run;
    auto now = t0;
    for (;;) {
        LoginQueue::Decision d = queue.next(now);
        run.refused += int(d.refused.size());
        if (d.start) {
            run.starts << std::chrono::duration_cast<std::chrono::milliseconds>(now - t0).count();
            queue.finished(*d.start, outcome, now);
            continue;
        }
        if (!d.wake)
            return run;
        now = *d.wake;
    }
}

} // namespace

// The slow-down of failed logins and the queue of password checks, on a clock of their own so
// whole hours pass at once.
class TestLoginThrottle final : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() { QVERIFY(sodium_init() >= 0); }
    void guessesOneAfterAnotherWaitLonger();
    void aBurstIsSpacedLikeASeries_data();
    void aBurstIsSpacedLikeASeries();
    void checksOfOneAccountAreBoundedAndFair();
    void aCleanAddressSkipsTheNamesQueue();
    void floodsOfNamesStayBounded();
};

void TestLoginThrottle::guessesOneAfterAnotherWaitLonger() {
    LoginThrottle throttle;
    auto now = Clock::time_point() + 1h;
    QList<qint64> waits;
    for (int i = 0; i < 7; ++i) {
        const auto turn = throttle.turn("other", "10.0.0.1", now);
        waits << std::chrono::duration_cast<std::chrono::milliseconds>(turn - now).count();
        now = turn;
        throttle.started("other", "10.0.0.1", now);
        throttle.failed("other", "10.0.0.1", now);
    }
    QCOMPARE(waits, (QList<qint64>{0, 0, 0, 500, 1000, 2000, 4000}));
    // Forgotten after a quiet quarter of an hour; a success forgets the name at once.
    QCOMPARE(throttle.turn("other", "10.0.0.1", now + 16min), now + 16min);
    throttle.failed("other", "10.0.0.1", now);
    throttle.succeeded("other", "10.0.0.9", now);
    QVERIFY(throttle.turn("other", "10.0.0.1", now) <= now + 1s); // the address's own wait only
}

void TestLoginThrottle::aBurstIsSpacedLikeASeries_data() {
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QList<qint64>>("starts");
    QTest::addColumn<int>("refused");
    // 60 attempts at once from one address. Guesses: three free, then 0.5, 1, 2 and 4 s
    // further apart; the rest would wait longer than 10 s and are refused unchecked.
    QTest::newRow("wrong passwords")
        << int(LoginQueue::Outcome::Wrong) << QList<qint64>{0, 0, 0, 500, 1500, 3500, 7500} << 53;
    // Right passwords are never slowed or refused because others are under way.
    QTest::newRow("right passwords")
        << int(LoginQueue::Outcome::Right) << QList<qint64>(60, 0) << 0;
    // A database failure counts neither way.
    QTest::newRow("database failures")
        << int(LoginQueue::Outcome::Undecided) << QList<qint64>(60, 0) << 0;
}

void TestLoginThrottle::aBurstIsSpacedLikeASeries() {
    QFETCH(int, outcome);
    QFETCH(QList<qint64>, starts);
    QFETCH(int, refused);
    LoginThrottle throttle;
    LoginQueue queue(throttle);
    const auto t0 = Clock::time_point() + 1h;
    for (int i = 0; i < 60; ++i)
        QVERIFY(queue.add({quint64(i), "operator", "10.0.0.1", t0}));
    const Run run = runQueue(queue, t0, LoginQueue::Outcome(outcome));
    QCOMPARE(run.starts, starts);
    QCOMPARE(run.refused, refused);
    QVERIFY(queue.empty());
}

void TestLoginThrottle::checksOfOneAccountAreBoundedAndFair() {
    LoginThrottle throttle;
    LoginQueue queue(throttle);
    const auto now = Clock::time_point() + 1h;
    for (int i = 0; i < 10; ++i)
        queue.add({quint64(i), "operator", "10.0.0.1", now});
    queue.add({100, "operator", "10.0.0.2", now});
    queue.add({200, "other", "10.0.0.1", now});
    // Two checks of one account at a time; another account is not held up by them.
    std::vector<LoginQueue::Attempt> running;
    for (LoginQueue::Decision d = queue.next(now); d.start; d = queue.next(now))
        running.push_back(*d.start);
    QCOMPARE(running.size(), size_t(3));
    QCOMPARE(running[0].ticket, quint64(0));
    QCOMPARE(running[1].ticket, quint64(100)); // its address had nothing running yet
    QCOMPARE(running[2].ticket, quint64(200));
    // When one finishes, the address with the fewest checks under way goes next.
    queue.finished(running[1], LoginQueue::Outcome::Right, now);
    const LoginQueue::Decision d = queue.next(now);
    QVERIFY(d.start);
    QCOMPARE(d.start->ticket, quint64(1));
    QVERIFY(!queue.next(now).start);
}

void TestLoginThrottle::aCleanAddressSkipsTheNamesQueue() {
    LoginThrottle throttle;
    auto now = Clock::time_point() + 1h;
    for (int i = 0; i < 12; ++i) {
        now = throttle.turn("operator", "10.0.0.1", now);
        throttle.started("operator", "10.0.0.1", now);
        throttle.failed("operator", "10.0.0.1", now);
    }
    QVERIFY(throttle.turn("operator", "10.0.0.1", now) > now + 1s);
    QCOMPARE(throttle.turn("operator", "10.0.0.2", now), now);
    // Once an address has failed, it waits for the name like everyone else.
    throttle.failed("operator", "10.0.0.3", now);
    QVERIFY(throttle.turn("operator", "10.0.0.3", now) > now + 1s);
}

void TestLoginThrottle::floodsOfNamesStayBounded() {
    LoginThrottle throttle;
    auto now = Clock::time_point() + 1h;
    // Every failure from a new address with a new name: nothing ever reaches a limit.
    for (int i = 0; i < 3 * LoginThrottle::MaxRecords; ++i) {
        const QByteArray address = QByteArray::number(i);
        const QString name = QString::number(i) + QString(200, 'n');
        throttle.started(name, address, now);
        throttle.failed(name, address, now);
        if (i % 1000 == 0)
            now += 2s;
    }
    QVERIFY2(throttle.recordCount() <= 2 * LoginThrottle::MaxRecords,
             qPrintable(QString::number(throttle.recordCount())));
}

QTEST_GUILESS_MAIN(TestLoginThrottle)
#include "tst_loginthrottle.moc"
