// Test tables spell many texts; plain literals keep them readable.
#undef QT_NO_CAST_FROM_ASCII

#include "meterserver/LiveMessage.h"
#include "meterserver/ReadingCheck.h"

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

const qint64 Now = *wallClockSeconds("2026-12-13 12:00:00");

// Sb_Id, Zx_Lj, Sx_Bj and Sb_Data_Time as an import would store them.
QVariantList shown(const ReadingRow& row) {
    const int zx = 12; // Zx_Lj among the numbers
    return {row.device, row.hasNumber(zx) ? QVariant(row.numbers[zx]) : QVariant(),
            row.flags[0] < 0 ? QVariant() : QVariant(QString::number(row.flags[0])),
            QString::fromLatin1(row.timeText())};
}

} // namespace

void TestLiveMessage::messages_data() {
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("reason");      // part of the refusal; empty: a reading
    QTest::addColumn<QVariantList>("stored"); // Sb_Id, Zx_Lj, Sx_Bj, Sb_Data_Time when a reading
    QTest::addColumn<bool>("plain");          // read without a JSON document

    const QString topic = QStringLiteral("meters/7/reading");
    const QString time = QStringLiteral("2026-12-13 11:59:00");
    QTest::newRow("device from topic, numbers as numbers")
        << topic << QByteArray(R"({"Sb_Data_Time":"2026-12-13 11:59:00","Zx_Lj":12.5,"Sx_Bj":1})")
        << QString() << QVariantList{7LL, 12.5, QStringLiteral("1"), time} << true;
    QTest::newRow("device in both, agreeing; texts and null")
        << topic
        << QByteArray(
               R"({"sb_id":"7","SB_DATA_TIME":"2026-12-13 11:59:00","Zx_Lj":"3","Sx_Bj":null})")
        << QString() << QVariantList{7LL, 3.0, QVariant(), time} << true;
    QTest::newRow("spaces and line breaks between everything")
        << topic
        << QByteArray(" {\r\n\t\"Sb_Data_Time\" : \"2026-12-13 11:59:00\" ,\n \"Zx_Lj\" : -0 } \n")
        << QString() << QVariantList{7LL, 0.0, QVariant(), time} << true;
    QTest::newRow("exponent, and texts with spaces")
        << topic << QByteArray(R"({"Sb_Data_Time":" 2026-12-13 11:59:00 ","Zx_Lj":125E-1})")
        << QString() << QVariantList{7LL, 12.5, QVariant(), time} << true;
    QTest::newRow("a large device number as a number")
        << "meters/100000/reading"
        << QByteArray(R"({"Sb_Id":100000,"Sb_Data_Time":"2026-12-13 11:59:00"})") << QString()
        << QVariantList{100000LL, QVariant(), QVariant(), time} << true;
    QTest::newRow("a day ahead is still a reading")
        << topic << QByteArray(R"({"Sb_Data_Time":"2026-12-14 12:00:00"})") << QString()
        << QVariantList{7LL, QVariant(), QVariant(), QStringLiteral("2026-12-14 12:00:00")} << true;
    // What gateways seldom send still reads as JSON reads it.
    QTest::newRow("escapes in a text")
        << topic << QByteArray(R"({"Sb_Data_Time":"2026-12-13 11:59:00","Zx_Lj":"\u0031\u0032.5"})")
        << QString() << QVariantList{7LL, 12.5, QVariant(), time} << false;
    QTest::newRow("whole numbers written as reals")
        << topic << QByteArray(R"({"Sb_Id":7.0,"Sb_Data_Time":"2026-12-13 11:59:00","Sx_Bj":1e0})")
        << QString() << QVariantList{7LL, QVariant(), QStringLiteral("1"), time} << false;
    QTest::newRow("a topic device with a leading zero")
        << "meters/07/reading" << QByteArray(R"({"Sb_Id":7,"Sb_Data_Time":"2026-12-13 11:59:00"})")
        << QString() << QVariantList{7LL, QVariant(), QVariant(), time} << false;
    QTest::newRow("a byte order mark")
        << topic << QByteArray("\xEF\xBB\xBF{\"Sb_Data_Time\":\"2026-12-13 11:59:00\"}")
        << QString() << QVariantList{7LL, QVariant(), QVariant(), time} << false;

    QTest::newRow("not JSON") << topic << QByteArray("Zx_Lj=12") << "not JSON" << QVariantList()
                              << false;
    QTest::newRow("JSON but no object")
        << topic << QByteArray(R"([{"Sb_Data_Time":"2026-12-13 11:59:00"}])") << "not a JSON object"
        << QVariantList() << false;
    QTest::newRow("empty message")
        << topic << QByteArray() << "not JSON" << QVariantList() << false;
    QTest::newRow("something after the object")
        << topic << QByteArray(R"({"Sb_Data_Time":"2026-12-13 11:59:00"} {})") << "not JSON"
        << QVariantList() << false;
    QTest::newRow("cut off in a text")
        << topic << QByteArray(R"({"Sb_Data_Time":"2026-12-13 11:59)") << "not JSON"
        << QVariantList() << false;
    QTest::newRow("a number beyond any double")
        << topic << QByteArray(R"({"Sb_Data_Time":"2026-12-13 11:59:00","Zx_Lj":1e400})")
        << "not JSON" << QVariantList() << false;
    QTest::newRow("devices disagree")
        << topic << QByteArray(R"({"Sb_Id":8,"Sb_Data_Time":"2026-12-13 11:59:00"})")
        << "names device 8, its topic device 7" << QVariantList() << false;
    QTest::newRow("topic level no number")
        << "meters/abc/reading" << QByteArray(R"({"Sb_Data_Time":"2026-12-13 11:59:00"})")
        << "\"abc\"" << QVariantList() << false;
    QTest::newRow("bad value") << topic
                               << QByteArray(
                                      R"({"Sb_Data_Time":"2026-12-13 11:59:00","Zx_Lj":"lots"})")
                               << "column Zx_Lj" << QVariantList() << false;
    QTest::newRow("a number in other digits")
        << topic
        << QByteArray("{\"Sb_Data_Time\":\"2026-12-13 11:59:00\",\"Zx_Lj\":\"\xEF\xBC\x91\"}")
        << "column Zx_Lj" << QVariantList() << false;
    QTest::newRow("bad flag") << topic
                              << QByteArray(R"({"Sb_Data_Time":"2026-12-13 11:59:00","Kg_Bj":2})")
                              << "column Kg_Bj" << QVariantList() << false;
    QTest::newRow("a device that is no whole number")
        << topic << QByteArray(R"({"Sb_Id":7.5,"Sb_Data_Time":"2026-12-13 11:59:00"})")
        << "names device 7.5" << QVariantList() << false;
    QTest::newRow("value is an object")
        << topic << QByteArray(R"({"Sb_Data_Time":"2026-12-13 11:59:00","Zx_Lj":{"v":1}})")
        << "column Zx_Lj" << QVariantList() << false;
    QTest::newRow("value is true")
        << topic << QByteArray(R"({"Sb_Data_Time":"2026-12-13 11:59:00","Sx_Bj":true})")
        << "column Sx_Bj" << QVariantList() << false;
    QTest::newRow("one column twice, in two spellings")
        << topic << QByteArray(R"({"Sb_Data_Time":"2026-12-13 11:59:00","Zx_Lj":1,"ZX_LJ":2})")
        << "twice" << QVariantList() << false;
    QTest::newRow("no time") << topic << QByteArray(R"({"Zx_Lj":1})") << "Sb_Data_Time"
                             << QVariantList() << false;
    QTest::newRow("time as null") << topic << QByteArray(R"({"Sb_Data_Time":null})")
                                  << "Sb_Data_Time" << QVariantList() << false;
    QTest::newRow("time as a number") << topic << QByteArray(R"({"Sb_Data_Time":20261213})")
                                      << "Sb_Data_Time" << QVariantList() << false;
    QTest::newRow("time with a zone")
        << topic << QByteArray(R"({"Sb_Data_Time":"2026-12-13T11:59:00Z"})") << "Sb_Data_Time"
        << QVariantList() << false;
    QTest::newRow("more than a day ahead")
        << topic << QByteArray(R"({"Sb_Data_Time":"2026-12-14 12:00:01"})") << "ahead"
        << QVariantList() << false;
    QTest::newRow("unknown column")
        << topic << QByteArray(R"({"Sb_Data_Time":"2026-12-13 11:59:00","seq":1})") << "\"seq\""
        << QVariantList() << false;
    QTest::newRow("reading number given")
        << topic << QByteArray(R"({"Sb_Data_Id":5,"Sb_Data_Time":"2026-12-13 11:59:00"})")
        << "Sb_Data_Id" << QVariantList() << false;
    QTest::newRow("too long") << topic
                              << QByteArray(
                                     R"({"Sb_Data_Time":"2026-12-13 11:59:00","Sb_Name":")") +
                                     QByteArray(LiveMessage::MaxPayload, 'x') + "\"}"
                              << "longer than" << QVariantList() << false;
}

void TestLiveMessage::messages() {
    QFETCH(QString, topic);
    QFETCH(QByteArray, payload);
    QFETCH(QString, reason);
    QFETCH(QVariantList, stored);
    QFETCH(bool, plain);

    const LiveMessage reader(QStringLiteral("meters/+/reading"));
    const QByteArray topicBytes = topic.toUtf8();
    ReadingRow row;
    QString why;
    const bool ok = reader.read(topicBytes, payload, Now, row, why);
    QVERIFY2(ok == reason.isEmpty(), qPrintable(why));
    ReadingRow plainRow;
    QCOMPARE(reader.readPlain(topicBytes, payload, Now, plainRow), plain);
    if (!ok) {
        QVERIFY2(why.contains(reason), qPrintable(why));
        return;
    }
    QCOMPARE(shown(row), stored);
    // Both ways of reading store the same reading.
    ReadingRow documentRow;
    QVERIFY2(reader.readDocument(topicBytes, payload, Now, documentRow, why), qPrintable(why));
    QVERIFY(documentRow == row);
    QVERIFY(!plain || plainRow == row);
}

void TestLiveMessage::deviceFromPayloadAlone() {
    // Without exactly one "+" the topic says nothing about the device.
    const QByteArray payload = R"({"Sb_Id":9,"Sb_Data_Time":"2026-12-13 11:59:00"})";
    for (const char* filter : {"meters/#", "site/+/meter/+/reading", "meters/all"}) {
        const LiveMessage reader(QString::fromLatin1(filter));
        ReadingRow row;
        QString why;
        QVERIFY2(reader.read("site/4/meter/5/reading", payload, Now, row, why), qPrintable(why));
        QCOMPARE(row.device, 9);
        QVERIFY(!reader.read("site/4/meter/5/reading", R"({"Sb_Data_Time":"2026-12-13 11:59:00"})",
                             Now, row, why));
        QVERIFY2(why.contains(QLatin1String("Sb_Id")), qPrintable(why));
    }
}

QTEST_GUILESS_MAIN(TestLiveMessage)
#include "tst_livemessage.moc"
