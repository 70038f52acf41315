// Test tables spell many texts; plain literals keep them readable.
#undef QT_NO_CAST_FROM_ASCII

#include "meterserver/LiveMessage.h"

#include <QTest>

using namespace quellit::meterserver;

class TestLiveMessage final : public QObject {
    Q_OBJECT

  private slots:
    void messages_data();
    void messages();
    void deviceFromPayloadAlone();
};

namespace {

const QDateTime Now(QDate(2026, 12, 13), QTime(12, 0), Qt::UTC);

} // namespace

void TestLiveMessage::messages_data() {
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("reason");      // part of the refusal; empty: a reading
    QTest::addColumn<QVariantList>("stored"); // Sb_Id, Zx_Lj, Sx_Bj, Sb_Data_Time when a reading

    const QString topic = QStringLiteral("meters/7/reading");
    QTest::newRow("device from topic, numbers as numbers")
        << topic << QByteArray(R"({"Sb_Data_Time":"2026-12-13 11:59:00","Zx_Lj":12.5,"Sx_Bj":1})")
        << QString()
        << QVariantList{7LL, 12.5, QStringLiteral("1"), QStringLiteral("2026-12-13 11:59:00")};
    QTest::newRow("device in both, agreeing; texts and null")
        << topic
        << QByteArray(
               R"({"sb_id":"7","SB_DATA_TIME":"2026-12-13 11:59:00","Zx_Lj":"3","Sx_Bj":null})")
        << QString() << QVariantList{7LL, 3.0, QVariant(), QStringLiteral("2026-12-13 11:59:00")};
    QTest::newRow("a day ahead is still a reading")
        << topic << QByteArray(R"({"Sb_Data_Time":"2026-12-14 12:00:00"})") << QString()
        << QVariantList{7LL, QVariant(), QVariant(), QStringLiteral("2026-12-14 12:00:00")};
    QTest::newRow("not JSON") << topic << QByteArray("Zx_Lj=12") << "not JSON" << QVariantList();
    QTest::newRow("JSON but no object")
        << topic << QByteArray(R"([{"Sb_Data_Time":"2026-12-13 11:59:00"}])") << "not a JSON object"
        << QVariantList();
    QTest::newRow("empty message") << topic << QByteArray() << "not JSON" << QVariantList();
    QTest::newRow("devices disagree")
        << topic << QByteArray(R"({"Sb_Id":8,"Sb_Data_Time":"2026-12-13 11:59:00"})")
        << "names device 8, its topic device 7" << QVariantList();
    QTest::newRow("topic level no number")
        << "meters/abc/reading" << QByteArray(R"({"Sb_Data_Time":"2026-12-13 11:59:00"})")
        << "\"abc\"" << QVariantList();
    QTest::newRow("bad value") << topic
                               << QByteArray(
                                      R"({"Sb_Data_Time":"2026-12-13 11:59:00","Zx_Lj":"lots"})")
                               << "column Zx_Lj" << QVariantList();
    QTest::newRow("bad flag") << topic
                              << QByteArray(R"({"Sb_Data_Time":"2026-12-13 11:59:00","Kg_Bj":2})")
                              << "column Kg_Bj" << QVariantList();
    QTest::newRow("value is an object")
        << topic << QByteArray(R"({"Sb_Data_Time":"2026-12-13 11:59:00","Zx_Lj":{"v":1}})")
        << "column Zx_Lj" << QVariantList();
    QTest::newRow("value is true")
        << topic << QByteArray(R"({"Sb_Data_Time":"2026-12-13 11:59:00","Sx_Bj":true})")
        << "column Sx_Bj" << QVariantList();
    QTest::newRow("no time") << topic << QByteArray(R"({"Zx_Lj":1})") << "Sb_Data_Time"
                             << QVariantList();
    QTest::newRow("time with a zone")
        << topic << QByteArray(R"({"Sb_Data_Time":"2026-12-13T11:59:00Z"})") << "Sb_Data_Time"
        << QVariantList();
    QTest::newRow("more than a day ahead")
        << topic << QByteArray(R"({"Sb_Data_Time":"2026-12-14 12:00:01"})") << "ahead"
        << QVariantList();
    QTest::newRow("unknown column")
        << topic << QByteArray(R"({"Sb_Data_Time":"2026-12-13 11:59:00","seq":1})") << "\"seq\""
        << QVariantList();
    QTest::newRow("reading number given")
        << topic << QByteArray(R"({"Sb_Data_Id":5,"Sb_Data_Time":"2026-12-13 11:59:00"})")
        << "Sb_Data_Id" << QVariantList();
    QTest::newRow("too long") << topic
                              << QByteArray(
                                     R"({"Sb_Data_Time":"2026-12-13 11:59:00","Sb_Name":")") +
                                     QByteArray(LiveMessage::MaxPayload, 'x') + "\"}"
                              << "longer than" << QVariantList();
}

void TestLiveMessage::messages() {
    QFETCH(QString, topic);
    QFETCH(QByteArray, payload);
    QFETCH(QString, reason);
    QFETCH(QVariantList, stored);

    const LiveMessage reader(QStringLiteral("meters/+/reading"));
    std::vector<QVariant> row;
    QString why;
    const bool ok = reader.read(topic, payload, Now, row, why);
    QVERIFY2(ok == reason.isEmpty(), qPrintable(why));
    if (!ok) {
        QVERIFY2(why.contains(reason), qPrintable(why));
        QVERIFY(row.empty());
        return;
    }
    QCOMPARE(row.size(), size_t(21)); // Sb_Id .. Sb_Data_Time
    QCOMPARE((QVariantList{row[0], row[13], row[17], row[20]}), stored);
}

void TestLiveMessage::deviceFromPayloadAlone() {
    // Without exactly one "+" the topic says nothing about the device.
    const QByteArray payload = R"({"Sb_Id":9,"Sb_Data_Time":"2026-12-13 11:59:00"})";
    for (const char* filter : {"meters/#", "site/+/meter/+/reading", "meters/all"}) {
        const LiveMessage reader(QString::fromLatin1(filter));
        std::vector<QVariant> row;
        QString why;
        QVERIFY2(reader.read(QStringLiteral("site/4/meter/5/reading"), payload, Now, row, why),
                 qPrintable(why));
        QCOMPARE(row.front(), QVariant(9LL));
        QVERIFY(!reader.read(QStringLiteral("site/4/meter/5/reading"),
                             R"({"Sb_Data_Time":"2026-12-13 11:59:00"})", Now, row, why));
        QVERIFY2(why.contains(QLatin1String("Sb_Id")), qPrintable(why));
    }
}

QTEST_GUILESS_MAIN(TestLiveMessage)
#include "tst_livemessage.moc"
