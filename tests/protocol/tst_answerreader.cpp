/*
 * Tests AnswerReader, an incremental reader of one JSON-RPC 2.0 answer line. The reader decodes
 * dataset tables, scalar results and error objects, refuses malformed lines with a reason and a
 * position, gives the same outcome however the bytes are split, and stops at the newline. Each
 * test passes bytes to feed(), which returns how many it consumed, then checks status() and reads
 * id(), result() or takeDatasets(). render() folds whatever the reader produced into one string,
 * so each table row needs only a single expected text. After Complete, a second line needs reset()
 * first.
 */
#include "protocol/AnswerReader.h"

#include <QTest>

using quellit::protocol::AnswerReader;

namespace {

// One line per dataset: "[col,col](cell,cell)(...)" with ~ for a null; or the scalar result;
// or "error <code> <message>".
QString render(AnswerReader& reader) {
    // The error is checked first, so an error answer is never rendered as a result or as datasets.
    if (reader.isError())
        return QStringLiteral("error %1 %2").arg(reader.errorCode()).arg(reader.errorMessage());
    // Without datasets the answer is a scalar, and its JSON type picks the form. Strings are
    // quoted so that an empty string ('') stays distinct from null.
    if (!reader.hasDatasets()) {
        const QJsonValue r = reader.result();
        switch (r.type()) {
        case QJsonValue::Bool:
            return r.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        case QJsonValue::String:
            return QLatin1Char('\'') + r.toString() + QLatin1Char('\'');
        case QJsonValue::Double:
            // The number goes through a double, so the "large id" row's result 1 renders as "1".
            return QString::number(r.toDouble());
        default:
            // Null and any other type fall here, as in the "null result" row.
            return QStringLiteral("null");
        }
    }
    QStringList out;
    // takeDatasets() hands the tables over to the caller; refusesMalformed relies on it returning
    // nothing after a failure.
    for (const auto& d : reader.takeDatasets()) {
        // The columns are written even when there are no rows, so an empty dataset still renders
        // as "[Z_Lj,F_Lj]".
        QString s = QLatin1Char('[') + d.columns().join(QLatin1Char(',')) + QLatin1Char(']');
        for (qsizetype r = 0; r < d.rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < d.columnCount(); ++c)
                cells << (d.isNull(r, c) ? QStringLiteral("~") : d.value(r, c));
            s += QLatin1Char('(') + cells.join(QLatin1Char(',')) + QLatin1Char(')');
        }
        out << s;
    }
    // Datasets are joined by one space, e.g. "[a](1)(2) [Session_Token](tok)".
    return out.join(QLatin1Char(' '));
}

// Wraps dataset objects into a whole answer line with a trailing newline. For example,
// datasetsAnswer(R"({"columns":["x"]})") gives
// {"jsonrpc":"2.0","id":7,"result":{"datasets":[{"columns":["x"]}]}} followed by \n.
QByteArray datasetsAnswer(const QByteArray& datasets, int id = 7) {
    return R"({"jsonrpc":"2.0","id":)" + QByteArray::number(id) + R"(,"result":{"datasets":[)" +
           datasets + "]}}\n";
}

// Every feature of the format in one line, for the chunking test.
const QByteArray Sample =
    R"({"jsonrpc":"2.0", "id" : 42 ,"result":{"datasets":[{"columns":["Gg_Id","Gg_Text","Gg_Tag"],)"
    R"("rows":[["1","\u4e1c\u6e56 \"q\" \\ \/ \b\f\n\r\t","东湖"],["2",null,"\ud83d\ude00"]]},)"
    "{\"columns\":[\"Session_Token\"],\"rows\":[[\"t.1\"]]}]}}\r\n";

} // namespace

// Qt Test calls each *_data slot to build a table of rows, then runs the matching test slot once
// per row.
class TestAnswerReader final : public QObject {
    Q_OBJECT
  private slots:
    void decodes_data();
    void decodes();
    void refusesMalformed_data();
    void refusesMalformed();
    void sameResultAtEveryChunkBoundary();
    void stopsAtTheEndOfTheLine();
};

// Each row gives a complete answer line, the id the reader must report and the rendered outcome.
void TestAnswerReader::decodes_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<qint64>("id");
    QTest::addColumn<QString>("expected");

    // JSON's \/ decodes to a plain slash, and \b, \f, \n, \r, \t decode to control characters,
    // which the expected C++ literal spells with its own escapes.
    QTest::newRow("escapes") << datasetsAnswer(
                                    R"({"columns":["v"],"rows":[["a\"b\\c\/d\be\ff\ng\rh\ti"]]})")
                             << qint64(7) << QStringLiteral("[v](a\"b\\c/d\be\ff\ng\rh\ti)");
    QTest::newRow("unicode escapes, surrogate pair and raw UTF-8")
        << datasetsAnswer(
               R"({"columns":["名","b","c"],"rows":[["\u4E1c\u6e56\u0041","\ud83d\ude00","北京"]]})")
        << qint64(7) << QString::fromUtf8("[名,b,c](东湖A,😀,北京)");
    // A number cell keeps its source text "-12.5e3" rather than being reformatted through a
    // double.
    QTest::newRow("nulls and numbers as cells")
        << datasetsAnswer(R"({"columns":["a","b","c"],"rows":[[null,"",-12.5e3]]})") << qint64(7)
        << QStringLiteral("[a,b,c](~,,-12.5e3)");
    QTest::newRow("empty dataset keeps its columns")
        << datasetsAnswer(R"({"columns":["Z_Lj","F_Lj"],"rows":[]})") << qint64(7)
        << QStringLiteral("[Z_Lj,F_Lj]");
    // A missing rows key means zero rows. A missing columns key, by contrast, is refused in
    // refusesMalformed_data.
    QTest::newRow("dataset without rows key")
        << datasetsAnswer(R"({"columns":["x"]})") << qint64(7) << QStringLiteral("[x]");
    QTest::newRow("two datasets")
        << datasetsAnswer(
               R"({"columns":["a"],"rows":[["1"],["2"]]},{"columns":["Session_Token"],"rows":[["tok"]]})")
        << qint64(7) << QStringLiteral("[a](1)(2) [Session_Token](tok)");
    // Members may come in any order: rows may precede columns, and id may come last. Unknown
    // members are skipped whatever their nesting, here arrays and objects inside "extra" and
    // "meta".
    QTest::newRow("keys in any order, unknown ones skipped")
        << QByteArray(
               R"({"result":{"extra":{"n":[1,{"m":null}]},"datasets":[{"rows":[["1","2"]],)"
               R"("name":"t","columns":["a","b"]}]},"id":3,"meta":[true,false],"jsonrpc":"2.0"})"
               "\n")
        << qint64(3) << QStringLiteral("[a,b](1,2)");
    // Spaces and tabs around tokens are accepted, and the line may end in CRLF.
    QTest::newRow("blanks between tokens, CRLF")
        << QByteArray(" { \"jsonrpc\" : \"2.0\" ,\t\"id\" : 1 , \"result\" : true } \r\n")
        << qint64(1) << QStringLiteral("true");
    QTest::newRow("false") << QByteArray(R"({"jsonrpc":"2.0","id":2,"result":false})"
                                         "\n")
                           << qint64(2) << QStringLiteral("false");
    QTest::newRow("string result")
        << QByteArray(R"({"jsonrpc":"2.0","id":9,"result":"olleh \"x\""})"
                      "\n")
        << qint64(9) << QStringLiteral("'olleh \"x\"'");
    QTest::newRow("null result") << QByteArray(R"({"jsonrpc":"2.0","id":5,"result":null})"
                                               "\n")
                                 << qint64(5) << QStringLiteral("null");
    QTest::newRow("error object with data")
        << QByteArray(R"({"jsonrpc":"2.0","id":8,"error":{"code":-32001,"data":{"x":[1]},)"
                      R"("message":"statement is not in the catalogue"}})"
                      "\n")
        << qint64(8) << QStringLiteral("error -32001 statement is not in the catalogue");
    // 9007199254740993 is 2^53 + 1, which a double cannot hold exactly. Comparing it as qint64
    // shows the id is read as an integer.
    QTest::newRow("large id") << QByteArray(R"({"jsonrpc":"2.0","id":9007199254740993,"result":1})"
                                            "\n")
                              << qint64(9007199254740993) << QStringLiteral("1");
}

void TestAnswerReader::decodes() {
    QFETCH(QByteArray, line);
    QFETCH(qint64, id);
    QFETCH(QString, expected);
    AnswerReader reader;
    // The whole line, newline included, is consumed in one call.
    QCOMPARE(reader.feed(line), line.size());
    QCOMPARE(reader.status(), AnswerReader::Status::Complete);
    // A successful read leaves the failure text empty.
    QVERIFY(reader.failure().isEmpty());
    QCOMPARE(reader.id(), id);
    QCOMPARE(render(reader), expected);
}

// Each row gives a line and a fragment that the failure text must contain.
void TestAnswerReader::refusesMalformed_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("reason");
    // A valid head whose result value each row then completes wrongly.
    const QByteArray ok = R"({"jsonrpc":"2.0","id":1,"result":)";
    // A newline before the structure closes is a failure; the reader does not wait for more bytes.
    QTest::newRow("line ends before the answer")
        << QByteArray(ok + "{\"datasets\":[\n") << QString::fromUtf8("应答在结束之前断行");
    // Raw control characters inside a string are refused, and a raw newline also ends the line.
    QTest::newRow("newline inside a string")
        << QByteArray(ok + "\"ab\ncd\"}\n") << QString::fromUtf8("字符串中有控制字符");
    QTest::newRow("raw tab inside a string")
        << QByteArray(ok + "\"ab\tcd\"}\n") << QString::fromUtf8("字符串中有控制字符");
    QTest::newRow("unknown escape") << QByteArray(ok + R"("\x41"})"
                                                       "\n")
                                    << QString::fromUtf8("无效的转义序列");
    QTest::newRow("short unicode escape") << QByteArray(ok + R"("\u41"})"
                                                             "\n")
                                          << QString::fromUtf8("无效的转义序列");
    QTest::newRow("lone high surrogate") << QByteArray(ok + R"("\ud83dx"})"
                                                            "\n")
                                         << QString::fromUtf8("未配对");
    QTest::newRow("high surrogate then other escape") << QByteArray(ok + R"("\ud83d\n"})"
                                                                         "\n")
                                                      << QString::fromUtf8("未配对");
    QTest::newRow("lone low surrogate") << QByteArray(ok + R"("\ude00"})"
                                                           "\n")
                                        << QString::fromUtf8("未配对");
    // Overlong forms, encoded surrogates, stray continuation bytes and truncated sequences all
    // fail with the same UTF-8 reason.
    QTest::newRow("overlong UTF-8")
        << QByteArray(ok + "\"\xC0\x80\"}\n") << QString::fromUtf8("UTF-8");
    QTest::newRow("UTF-8 surrogate")
        << QByteArray(ok + "\"\xED\xA0\x80\"}\n") << QString::fromUtf8("UTF-8");
    QTest::newRow("stray continuation byte")
        << QByteArray(ok + "\"a\x80\"}\n") << QString::fromUtf8("UTF-8");
    QTest::newRow("truncated UTF-8 sequence")
        << QByteArray(ok + "\"\xE4\xB8\"}\n") << QString::fromUtf8("UTF-8");
    // A leading zero makes a JSON number invalid, here in the id.
    QTest::newRow("number with leading zero")
        << QByteArray(R"({"jsonrpc":"2.0","id":01,"result":1})"
                      "\n")
        << QString::fromUtf8("无效的数字");
    QTest::newRow("misspelt literal")
        << QByteArray(ok + "tru}\n") << QString::fromUtf8("无效的字面量");
    // A trailing comma, a missing colon and text after the closing brace all fail as an unexpected
    // character.
    QTest::newRow("trailing comma")
        << QByteArray(ok + R"({"datasets":[{"columns":["a"],"rows":[["1"],]}]}})"
                           "\n")
        << QString::fromUtf8("意外的字符");
    QTest::newRow("missing colon") << QByteArray(R"({"jsonrpc" "2.0","id":1,"result":1})"
                                                 "\n")
                                   << QString::fromUtf8("意外的字符");
    QTest::newRow("garbage after the answer")
        << QByteArray(ok + "1} x\n") << QString::fromUtf8("意外的字符");
    // The top level must be an object. An empty line counts as one that ended early.
    QTest::newRow("answer is an array") << QByteArray("[1]\n") << QString::fromUtf8("值的类型不符");
    QTest::newRow("empty line") << QByteArray("\n") << QString::fromUtf8("应答在结束之前断行");
    // The protocol checks: jsonrpc must be exactly "2.0", id must be present, and there must be
    // exactly one of result and error.
    QTest::newRow("no jsonrpc member") << QByteArray(R"({"id":1,"result":1})"
                                                     "\n")
                                       << QString::fromUtf8("JSON-RPC 2.0");
    QTest::newRow("wrong jsonrpc version") << QByteArray(R"({"jsonrpc":"1.0","id":1,"result":1})"
                                                         "\n")
                                           << QString::fromUtf8("JSON-RPC 2.0");
    QTest::newRow("no id") << QByteArray(R"({"jsonrpc":"2.0","result":1})"
                                         "\n")
                           << QString::fromUtf8("JSON-RPC 2.0");
    // A fractional id is a type mismatch, not a protocol breach.
    QTest::newRow("fractional id") << QByteArray(R"({"jsonrpc":"2.0","id":1.5,"result":1})"
                                                 "\n")
                                   << QString::fromUtf8("值的类型不符");
    QTest::newRow("neither result nor error") << QByteArray(R"({"jsonrpc":"2.0","id":1})"
                                                            "\n")
                                              << QString::fromUtf8("JSON-RPC 2.0");
    QTest::newRow("both result and error")
        << QByteArray(ok + R"(1,"error":{"code":1,"message":"m"}})"
                           "\n")
        << QString::fromUtf8("JSON-RPC 2.0");
    // A repeated key is refused, here a second id.
    QTest::newRow("duplicate key") << QByteArray(ok + R"(1,"id":2})"
                                                      "\n")
                                   << QString::fromUtf8("重复的键");
    QTest::newRow("error without code")
        << QByteArray(R"({"jsonrpc":"2.0","id":1,"error":{"message":"m"}})"
                      "\n")
        << QString::fromUtf8("没有代码");
    // An array is not an accepted result. Only an object with datasets, or the scalars in
    // decodes_data, are accepted.
    QTest::newRow("result is an array")
        << QByteArray(ok + "[1]}\n") << QString::fromUtf8("值的类型不符");
    QTest::newRow("result object without datasets") << QByteArray(ok + R"({"rows":[]}})"
                                                                       "\n")
                                                    << QString::fromUtf8("没有数据集列表");
    QTest::newRow("dataset without columns") << QByteArray(ok + R"({"datasets":[{"rows":[]}]}})"
                                                                "\n")
                                             << QString::fromUtf8("没有列名");
    // A row's length must equal the column count whichever key comes first, so rows read before
    // columns are checked once the columns arrive.
    QTest::newRow("row shorter than the columns")
        << QByteArray(ok + R"({"datasets":[{"columns":["a","b"],"rows":[["1"]]}]}})"
                           "\n")
        << QString::fromUtf8("与列数不符");
    QTest::newRow("rows before columns, lengths differ")
        << QByteArray(ok + R"({"datasets":[{"rows":[["1","2"]],"columns":["a"]}]}})"
                           "\n")
        << QString::fromUtf8("与列数不符");
    QTest::newRow("rows of different lengths, columns last")
        << QByteArray(ok + R"({"datasets":[{"rows":[["1"],["1","2"]],"columns":["a"]}]}})"
                           "\n")
        << QString::fromUtf8("与列数不符");
    // Cells may only be strings, numbers or null.
    QTest::newRow("boolean cell") << QByteArray(
                                         ok + R"({"datasets":[{"columns":["a"],"rows":[[true]]}]}})"
                                              "\n")
                                  << QString::fromUtf8("值的类型不符");
    QTest::newRow("object cell") << QByteArray(ok +
                                               R"({"datasets":[{"columns":["a"],"rows":[[{}]]}]}})"
                                               "\n")
                                 << QString::fromUtf8("值的类型不符");
    QTest::newRow("column name not a string")
        << QByteArray(ok + R"({"datasets":[{"columns":[1],"rows":[]}]}})"
                           "\n")
        << QString::fromUtf8("值的类型不符");
    // Nesting depth is capped, so 200 open brackets fail on depth before the newline could report
    // an early end.
    QTest::newRow("nesting without end")
        << QByteArray(ok + R"({"x":)" + QByteArray(200, '[') + "\n")
        << QString::fromUtf8("嵌套过深");
}

// After any failure the reader stays Failed, gives no datasets and consumes nothing more.
void TestAnswerReader::refusesMalformed() {
    QFETCH(QByteArray, line);
    QFETCH(QString, reason);
    AnswerReader reader;
    reader.feed(line);
    QCOMPARE(reader.status(), AnswerReader::Status::Failed);
    // The text says what is wrong and where, so an operator's report can be traced back.
    QVERIFY2(reader.failure().contains(reason), qPrintable(reader.failure()));
    // The digits in the text give the position of the fault.
    QVERIFY2(reader.failure().contains(QRegularExpression(QStringLiteral("\\d+"))),
             qPrintable(reader.failure()));
    // The datasets are empty even when some were decoded before the failure.
    QVERIFY(reader.takeDatasets().empty());
    // A failed reader takes no further bytes, even a whole new line.
    QCOMPARE(reader.feed("more\n"), 0);
}

// Splits Sample at every possible point and also feeds it byte by byte, expecting the same render
// as one whole feed.
void TestAnswerReader::sameResultAtEveryChunkBoundary() {
    AnswerReader whole;
    QCOMPARE(whole.feed(Sample), Sample.size());
    const QString expected = render(whole);
    // Guards that the escapes really decoded, so the comparisons below are not between two empty
    // renders.
    QVERIFY(expected.contains(QString::fromUtf8("东湖 \"q\"")));

    // The cut runs from 0 to the full size, so an empty first chunk and an empty second chunk are
    // both covered. Cuts fall inside escapes, surrogate pairs, UTF-8 sequences and between CR and
    // LF.
    for (qsizetype cut = 0; cut <= Sample.size(); ++cut) {
        AnswerReader reader;
        const qsizetype a = reader.feed(QByteArrayView(Sample).first(cut));
        const qsizetype b = reader.feed(QByteArrayView(Sample).sliced(cut));
        // Across both calls every byte is consumed exactly once.
        QCOMPARE(a + b, Sample.size());
        QCOMPARE(reader.status(), AnswerReader::Status::Complete);
        QCOMPARE(render(reader), expected);
    }
    AnswerReader byteWise;
    // Every single byte is accepted on its own.
    for (qsizetype i = 0; i < Sample.size(); ++i)
        QCOMPARE(byteWise.feed(QByteArrayView(Sample).sliced(i, 1)), 1);
    QCOMPARE(render(byteWise), expected);
}

void TestAnswerReader::stopsAtTheEndOfTheLine() {
    const QByteArray first = R"({"jsonrpc":"2.0","id":1,"result":"a"})"
                             "\n";
    const QByteArray second = R"({"jsonrpc":"2.0","id":2,"result":"b"})"
                              "\n";
    const QByteArray both = first + second;
    AnswerReader reader;
    // Only the first line's length is consumed, and the second line stays with the caller.
    QCOMPARE(reader.feed(both), first.size());
    QCOMPARE(reader.result().toString(), QStringLiteral("a"));
    // A Complete reader ignores further input. Once complete it takes nothing until reset.
    QCOMPARE(reader.feed(both), 0); // complete: takes nothing more until reset
    // reset() clears the state, and the caller feeds again from the offset the earlier call
    // returned.
    reader.reset();
    QCOMPARE(reader.feed(QByteArrayView(both).sliced(first.size())), second.size());
    QCOMPARE(reader.id(), 2);
    QCOMPARE(reader.result().toString(), QStringLiteral("b"));
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestAnswerReader)
#include "tst_answerreader.moc"
