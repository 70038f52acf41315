// Test tables spell many texts; plain literals keep them readable.
#undef QT_NO_CAST_FROM_ASCII

#include "meterserver/RowHandOff.h"
#include "meterserver/SqliteStorage.h"
#include "meterserver/ValueText.h"
#include "protocol/AnswerWriter.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace quellit::meterserver;
using quellit::protocol::AnswerWriter;

namespace {

// Both the reference writer and the batch filler write this many cells per row.
constexpr int Columns = 4;

// Row i of a made-up result: every kind of cell, texts that need escaping, now and then a text
// long enough to fill a batch's text on its own.
void writeCell(int row, int column, AnswerWriter* out, RowBatch* batch) {
    // Row 0 and every 997th row get 300 KiB of 'x'. Every other fifth row gets a short text with a
    // quote, a backslash, a newline and UTF-8 bytes; the remaining rows get their number.
    const QByteArray text = row % 997 == 0 ? QByteArray(300 * 1024, 'x')
                            : row % 5 == 0 ? QByteArray("a\"b\\c\n\xe6\xb5\x81")
                                           : QByteArray::number(row);
    // Exactly one of out and batch is used: a non-null out writes directly, otherwise the cell
    // goes to batch. Both paths get the same values, so their bytes can be compared.
    switch (column) {
    case 0:
        return out ? appendInteger(*out, row) : batch->addInteger(row);
    case 1:
        // Every seventh row, row 0 included, has a null here. The others have row * 0.125; for
        // example, row 3 gives 0.375.
        if (row % 7 == 0)
            return out ? out->nullCell() : batch->addNull();
        return out ? appendReal(*out, row * 0.125) : batch->addReal(row * 0.125);
    case 2:
        return out ? out->cell(text) : batch->addText(text.constData(), text.size());
    default:
        return out ? out->cell({}) : batch->addText("", 0);
    }
}

// The rows first..last-1 as the answer has them when written in turn.
QByteArray writtenInTurn(int first, int last) {
    QByteArray bytes;
    AnswerWriter out([&](QByteArrayView b) { bytes += b; });
    out.beginDataset();
    out.beginRows();
    for (int r = first; r < last; ++r) {
        out.beginRow();
        for (int c = 0; c < Columns; ++c)
            writeCell(r, c, &out, nullptr);
        out.endRow();
    }
    out.endDataset();
    out.endDatasets();
    return bytes;
}

// Fills batches with rows 0..rows-1, counting its calls; throws when told to at a call.
struct MadeUpRows {
    int rows;
    int failAtCall = -1;
    int next = 0;
    std::atomic<int> calls{0};

    // Each call is counted and throws when its index equals failAtCall (-1 never matches). It adds
    // rows until the batch is full, returning true, or until the rows run out, returning false.
    // next carries over, so the following call resumes where this one stopped.
    bool operator()(RowBatch& batch) {
        if (calls++ == failAtCall)
            throw StorageError("disk I/O error");
        while (next < rows) {
            batch.beginRow(Columns);
            for (int c = 0; c < Columns; ++c)
                writeCell(next, c, nullptr, &batch);
            batch.endRow();
            ++next;
            if (batch.full())
                return true;
        }
        return false;
    }
};

struct ClientGone {};

// Picks result.datasets[0].rows out of a JSON-RPC answer.
QJsonArray answerRows(const QByteArray& answer) {
    const QJsonObject result = QJsonDocument::fromJson(answer).object().value("result").toObject();
    return result.value("datasets").toArray().first().toObject().value("rows").toArray();
}

} // namespace

// Long answers: the database steps on a helper thread while the caller writes.
class TestRowHandOff final : public QObject {
    Q_OBJECT

  private slots:
    void sameBytesAsWrittenInTurn_data();
    void sameBytesAsWrittenInTurn();
    void failureComesAfterTheRowsBeforeIt();
    void clientGoneStopsTheHelper();
    void sqliteAnswersEveryReadingInOrder();
    void sqliteConnectionServesAgainAfterAnAbandonedAnswer();

  private:
    void makeDatabase(const QString& path, int readings);
};

void TestRowHandOff::sameBytesAsWrittenInTurn_data() {
    QTest::addColumn<int>("rows");
    QTest::newRow("none") << 0;
    QTest::newRow("one") << 1;
    QTest::newRow("many batches, a few of them full of text") << 30000;
}

void TestRowHandOff::sameBytesAsWrittenInTurn() {
    QFETCH(int, rows);
    MadeUpRows fill{rows};
    QByteArray bytes;
    AnswerWriter out([&](QByteArrayView b) { bytes += b; });
    out.beginDataset();
    out.beginRows();
    // std::ref makes handOffRows use this very fill, so its next and calls stay visible here.
    handOffRows(std::ref(fill), Columns, out);
    out.endDataset();
    out.endDatasets();
    QVERIFY(bytes == writtenInTurn(0, rows));
}

void TestRowHandOff::failureComesAfterTheRowsBeforeIt() {
    MadeUpRows fill{1000000, 3};
    QByteArray bytes;
    AnswerWriter out([&](QByteArrayView b) { bytes += b; });
    out.beginDataset();
    out.beginRows();
    QVERIFY_THROWS_EXCEPTION(StorageError, handOffRows(std::ref(fill), Columns, out));
    // failAtCall 3 throws on the fourth call, after three batches were filled.
    QCOMPARE(fill.calls.load(), 4);
    out.endDataset();
    out.endDatasets();
    // The answer must hold exactly the rows of those three batches, in the same bytes as writing
    // them in turn.
    QVERIFY(bytes == writtenInTurn(0, fill.next));
}

void TestRowHandOff::clientGoneStopsTheHelper() {
    MadeUpRows fill{1000000};
    // The client leaves while the helper waits on a full queue.
    AnswerWriter out(
        [&](QByteArrayView) {
            QElapsedTimer waited;
            waited.start();
            // The sink waits until the helper has filled HandOffBatches batches, or 5 s, then 20
            // ms more, and then throws as a departed client.
            while (fill.calls < HandOffBatches && waited.elapsed() < 5000)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            throw ClientGone{};
        },
        1024);
    out.beginDataset();
    out.beginRows();
    // A helper left waiting would hang here until the suite's time-out.
    QVERIFY_THROWS_EXCEPTION(ClientGone, handOffRows(std::ref(fill), Columns, out));
    // The helper made exactly HandOffBatches calls before the throw stopped it.
    QCOMPARE(fill.calls.load(), HandOffBatches);
    // A helper left running would step on; give it the chance it would take.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    QCOMPARE(fill.calls.load(), HandOffBatches); // and nobody steps on afterwards
}

void TestRowHandOff::makeDatabase(const QString& path, int readings) {
    // SqliteStorage creates the schema; the bulk rows then go in through the raw sqlite3 API.
    SqliteStorage storage(path);
    storage.createSchema();
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    // A recursive CTE makes one reading per i from 1 to readings, on device 1 + i % 3. Every
    // seventh Ss_Ls is null and every fifth Sx_Bj is the escaped text. Kg_Bj is a byte that is not
    // valid UTF-8, and the time is i seconds after midnight. For example, i = 7 gives device 2
    // with Ss_Ls null.
    const QByteArray sql =
        "INSERT INTO Sb_Class_Tb VALUES (1, 'a', 'b'), (2, 'c', 'd');"
        "INSERT INTO Sb_Tb (Sb_Id, Sb_Class_Id, Sb_Name) VALUES (1, 1, 'm1'), (2, 1, 'm2'), "
        "(3, 2, 'm3');"
        "INSERT INTO Sb_Data_Tb (Sb_Data_Id, Sb_Id, Ss_Ll, Ss_Ls, Sx_Bj, Kg_Bj, Sb_Data_Time) "
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        QByteArray::number(readings) +
        ") SELECT i, 1 + i % 3, i * 0.125, CASE WHEN i % 7 = 0 THEN NULL ELSE i END, "
        "CASE WHEN i % 5 = 0 THEN 'a\"b\\' || char(10) || '流' ELSE '0' END, "
        "CAST(x'ff' AS TEXT), datetime('2026-12-01', '+' || i || ' seconds') FROM n;";
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.constData(), nullptr, nullptr, &error);
    // The message is copied before sqlite3_free releases it.
    const QByteArray why = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    QVERIFY2(rc == SQLITE_OK, why.constData());
}

void TestRowHandOff::sqliteAnswersEveryReadingInOrder() {
    constexpr int Readings = 30000;
    QTemporaryDir dir;
    const QString path = dir.filePath("readings.db");
    makeDatabase(path, Readings);
    // A failed QVERIFY inside makeDatabase only returns from that function, so this check stops
    // the test here.
    if (QTest::currentTestFailed())
        return;
    const auto db = SqliteStorage(path).connect();
    QByteArray bytes;
    AnswerWriter out([&](QByteArrayView b) { bytes += b; });
    out.beginDatasets("1");
    db->select(Query::ClassReadings, {"1"}, out);
    out.endDatasets();

    const QJsonArray rows = answerRows(bytes);
    // Device 3, where i % 3 == 2, belongs to class 2. From 1 to N there are (N + 1) / 3 such i, so
    // 30000 readings give 20000 rows.
    QCOMPARE(rows.size(), Readings - (Readings + 1) / 3); // device 3 is in another class
    int i = 0;
    for (const QJsonValue& value : rows) {
        // Skips each i whose reading is on device 3, so i follows the expected Sb_Data_Id of each
        // row in ascending order.
        do
            ++i;
        while (1 + i % 3 == 3);
        const QJsonArray row = value.toArray();
        QCOMPARE(row.size(), 22);
        QCOMPARE(row[0].toString(), QString::number(i));
        QCOMPARE(row[1].toString(), QString::number(1 + i % 3));
        QCOMPARE(row[2].toString(),
                 QString::number(i * 0.125, 'g', QLocale::FloatingPointShortest));
        QCOMPARE(row[3], i % 7 == 0 ? QJsonValue() : QJsonValue(QString::number(i)));
        QCOMPARE(row[4], QJsonValue());
        QCOMPARE(row[18].toString(), i % 5 == 0 ? QString("a\"b\\\n流") : QString("0"));
        // The stored byte is not valid UTF-8 and comes back as U+FFFD.
        QCOMPARE(row[20].toString(), QString(QChar(0xfffd))); // not UTF-8 as stored
        QCOMPARE(row[21].toString(), QDateTime(QDate(2026, 12, 1), QTime(0, 0), Qt::UTC)
                                         .addSecs(i)
                                         .toString("yyyy-MM-dd hh:mm:ss"));
    }
}

void TestRowHandOff::sqliteConnectionServesAgainAfterAnAbandonedAnswer() {
    constexpr int Readings = 200000;
    QTemporaryDir dir;
    const QString path = dir.filePath("readings.db");
    makeDatabase(path, Readings);
    if (QTest::currentTestFailed())
        return;
    const auto db = SqliteStorage(path).connect();
    int chunks = 0;
    // This writer throws on its third chunk, abandoning the answer partway through.
    AnswerWriter gone([&](QByteArrayView) {
        if (++chunks == 3)
            throw ClientGone{};
    });
    gone.beginDatasets("1");
    QVERIFY_THROWS_EXCEPTION(ClientGone, db->select(Query::ClassReadings, {"1"}, gone));
    QVERIFY(db->healthy());

    // Were the helper still stepping, it would trip over this use of the same statement.
    QByteArray bytes;
    AnswerWriter out([&](QByteArrayView b) { bytes += b; });
    out.beginDatasets("2");
    db->select(Query::ClassReadings, {"1"}, out);
    out.endDatasets();
    // The second answer on the same connection must be complete.
    QCOMPARE(answerRows(bytes).size(), qsizetype(Readings - (Readings + 1) / 3));
}

QTEST_GUILESS_MAIN(TestRowHandOff)
#include "tst_rowhandoff.moc"
