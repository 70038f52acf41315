// Test tables spell many texts; plain literals keep them readable.
#undef QT_NO_CAST_FROM_ASCII

#include "protocol/AnswerReader.h"
#include "protocol/AnswerWriter.h"

#include <QJsonDocument>
#include <QTest>

using quellit::protocol::AnswerReader;
using quellit::protocol::AnswerWriter;

// The server's answer writer: whatever bytes a cell holds, the line is valid JSON and reads back
// as the same text (bytes that are not UTF-8 as U+FFFD), however the chunks fall.
class TestAnswerWriter final : public QObject {
    Q_OBJECT

  private slots:
    // Qt Test runs cellsReadBackExactly once per row that this _data slot builds.
    void cellsReadBackExactly_data();
    void cellsReadBackExactly();
};

// Each row gives the bytes stored in a cell, the text read back and the chunk size. A chunk size
// of 0 selects the writer's default constructor.
void TestAnswerWriter::cellsReadBackExactly_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("read");
    QTest::addColumn<int>("chunkBytes");

    const QString chinese = QStringLiteral("东湖水务");
    // An empty cell reads back as an empty text.
    QTest::newRow("empty") << QByteArray() << QString() << 16;
    QTest::newRow("quote and backslash")
        << QByteArray("a\"b\\c") << QStringLiteral("a\"b\\c") << 16;
    QTest::newRow("control characters")
        << QByteArray("\x01\n\r\t\x1f") << QStringLiteral("\x01\n\r\t\x1f") << 16;
    QTest::newRow("chinese and four-byte") << (chinese.toUtf8() + "\xf0\x9f\x92\xa7")
                                           << (chinese + QStringLiteral("\U0001F4A7")) << 16;
    // Each byte that cannot be decoded becomes one U+FFFD. A truncated two-byte start gives two,
    // and an encoded surrogate gives three.
    QTest::newRow("byte that is not UTF-8") << QByteArray("a\xff"
                                                          "b")
                                            << QStringLiteral("a\uFFFDb") << 16;
    QTest::newRow("sequence cut short")
        << QByteArray("\xe4\xb8") << QStringLiteral("\uFFFD\uFFFD") << 16;
    QTest::newRow("encoded surrogate")
        << QByteArray("\xed\xa0\x80") << QStringLiteral("\uFFFD\uFFFD\uFFFD") << 16;
    // 20000 repeats of a quote, the control byte 0x02 and a three-byte character. Every piece
    // needs an escape or multibyte output, so the cell far exceeds a 4096-byte chunk.
    QByteArray big;
    QString bigText;
    for (int i = 0; i < 20000; ++i) {
        big += "\"\x02"
               "东";
        bigText += QStringLiteral("\"\x02东");
    }
    QTest::newRow("cell longer than a chunk, all escapes") << big << bigText << 4096;
    QTest::newRow("default chunks") << big << bigText << 0;
}

void TestAnswerWriter::cellsReadBackExactly() {
    QFETCH(QByteArray, stored);
    QFETCH(QString, read);
    QFETCH(int, chunkBytes);

    QByteArray line;
    int pieces = 0;
    // Collects everything the writer emits and counts the calls.
    const AnswerWriter::Sink sink = [&](QByteArrayView bytes) {
        line += bytes;
        ++pieces;
    };
    AnswerWriter out = chunkBytes ? AnswerWriter(sink, chunkBytes) : AnswerWriter(sink);
    // Calls follow a fixed nesting: beginDatasets(id), then per dataset beginDataset, columns,
    // beginRows, rows of beginRow/cells/endRow and endDataset, then endDatasets. The second
    // dataset has a column but no rows.
    out.beginDatasets("7");
    out.beginDataset();
    out.column("Text");
    out.column("Number");
    out.column("Nothing");
    out.beginRows();
    for (int row = 0; row < 3; ++row) {
        out.beginRow();
        out.cell(stored);
        // plainCell writes its text unquoted as a JSON number, and the reader returns that same
        // text.
        out.plainCell("-1.5e-07");
        out.nullCell();
        out.endRow();
    }
    out.endDataset();
    out.beginDataset();
    out.column("Session_Token");
    out.beginRows();
    out.endDataset();
    out.endDatasets();

    QVERIFY(line.endsWith('\n'));
    QJsonParseError error;
    QJsonDocument::fromJson(line, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    // With 16-byte chunks the line must reach the sink in several calls.
    if (chunkBytes == 16)
        QVERIFY(pieces > 1);

    // The same line must also satisfy AnswerReader, not just QJsonDocument.
    AnswerReader reader;
    reader.feed(line);
    QCOMPARE(reader.status(), AnswerReader::Status::Complete);
    const auto datasets = reader.takeDatasets();
    QCOMPARE(datasets.size(), 2u);
    QCOMPARE(datasets[0].columns(), QStringList({"Text", "Number", "Nothing"}));
    QCOMPARE(datasets[0].rowCount(), 3);
    for (int row = 0; row < 3; ++row) {
        QCOMPARE(datasets[0].value(row, 0), read);
        QCOMPARE(datasets[0].value(row, 1), QStringLiteral("-1.5e-07"));
        QVERIFY(datasets[0].isNull(row, 2));
    }
    QCOMPARE(datasets[1].rowCount(), 0);
}

QTEST_GUILESS_MAIN(TestAnswerWriter)
#include "tst_answerwriter.moc"
