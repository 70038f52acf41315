/*
 * Tests IniFile's reading, writing, encodings and refused writes against a Client.ini in a fresh
 * temporary directory. init makes the directory before each test function, and cleanup drops it
 * and turns the test commit-failure switch off, so no state carries from one test into the next.
 * The helpers write and read raw bytes and build text in a chosen encoding, with or without a
 * byte-order mark, so that rows can compare whole files byte for byte. Each data slot holds the
 * inputs and expected results. Its paired slot makes an IniFile on the path and checks both the
 * values returned and the bytes left on disk.
 */
#include "platform/core/Error.h"
#include "platform/core/IniFile.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using quellit::IniFile;

namespace {

// One write of a test sequence: section, key, text.
struct Write {
    // These are UTF-8 literals; write() turns each one into a QString with fromUtf8.
    const char* section;
    const char* key;
    const char* value;
};

// A missing or unreadable file reads as empty bytes.
QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates or truncates the file. An open or short-write failure is recorded against the running
// test.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// "UTF-16LE" and "UTF-16BE" get the matching byte-order mark before the code units, and
// "UTF-8-BOM" gets EF BB BF before UTF-8. GB18030 gets no mark. Any other name, "UTF-8" included,
// gives plain UTF-8.
QByteArray encoded(const QString& text, const char* encoding) {
    const QByteArray name(encoding);
    if (name == "UTF-16LE")
        return QByteArray("\xFF\xFE", 2).append(QStringEncoder(QStringEncoder::Utf16LE)(text));
    if (name == "UTF-16BE")
        return QByteArray("\xFE\xFF", 2).append(QStringEncoder(QStringEncoder::Utf16BE)(text));
    if (name == "UTF-8-BOM")
        return QByteArray("\xEF\xBB\xBF").append(text.toUtf8());
    if (name == "GB18030")
        return QStringEncoder("GB18030").encode(text);
    return text.toUtf8();
}

} // namespace

// Registers the list type so that it can be a QTest data column.
Q_DECLARE_METATYPE(QList<Write>)

class TestIniFile final : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void readString_data();
    void readString();
    void readInteger_data();
    void readInteger();
    void write_data();
    void write();
    void valuesComeBackAsWritten_data();
    void valuesComeBackAsWritten();
    void encodingIsKept_data();
    void encodingIsKept();
    void refusedWriteKeepsOldFile_data();
    void refusedWriteKeepsOldFile();
    void changesByOthersAreSeen();
    void writableFileInLockedDirectory();

  private:
    // Every test uses the same file name. refusedWriteKeepsOldFile relies on it being the only
    // file in the directory.
    QString iniPath() const { return m_dir->filePath(QStringLiteral("Client.ini")); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestIniFile::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestIniFile::cleanup() {
    // Reset here so a test that fails midway cannot leave later writes failing.
    quellit::setIniCommitFailureForTest(false);
    m_dir.reset();
}

void TestIniFile::readString_data() {
    QTest::addColumn<QByteArray>("content"); // null: no file at all
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    // The default comes back whenever no section and key match.
    const QString def = QStringLiteral("127.0.0.1");
    const QByteArray server = "[Server]\nHostName=10.0.0.5\n";
    QTest::newRow("no file") << QByteArray() << "Server"
                             << "HostName" << def;
    QTest::newRow("no section") << QByteArray("[User]\nHostName=x\n") << "Server"
                                << "HostName" << def;
    QTest::newRow("no key") << QByteArray("[Server]\nPort=1\n") << "Server"
                            << "HostName" << def;
    QTest::newRow("key of another section")
        << QByteArray("[Server]\n[User]\nHostName=x\n") << "Server"
        << "HostName" << def;
    QTest::newRow("present") << server << "Server"
                             << "HostName"
                             << "10.0.0.5";
    // A present key with an empty value gives empty text, not the default.
    QTest::newRow("empty value is not the default")
        << QByteArray("[Server]\nHostName=\n") << "Server"
        << "HostName"
        << "";
    // Section and key names match without regard to letter case.
    QTest::newRow("letter case of names") << QByteArray("[sErVeR]\nHOSTNAME=h\n") << "Server"
                                          << "hostname"
                                          << "h";
    // Blanks around names and values are trimmed, while blanks inside a value are kept.
    QTest::newRow("blanks around names and value")
        << QByteArray("  [ Server ]  \n  HostName  =   h 1   \n") << "Server"
        << "HostName"
        << "h 1";
    // After trimming, one pair of matching outer quotes is removed. The blanks inside the quotes
    // stay.
    QTest::newRow("double quotes") << QByteArray("[S]\nK=  \" a b \"  \n") << "S"
                                   << "K"
                                   << " a b ";
    QTest::newRow("single quotes") << QByteArray("[S]\nK='x'\n") << "S"
                                   << "K"
                                   << "x";
    // Only the outermost pair goes: ""x"" reads as "x".
    QTest::newRow("only one pair of quotes") << QByteArray("[S]\nK=\"\"x\"\"\n") << "S"
                                             << "K"
                                             << "\"x\"";
    // Quotes are removed only when both ends carry the same kind. A single quote character alone
    // stays as it is.
    QTest::newRow("unmatched quotes stay") << QByteArray("[S]\nK=\"x'\n") << "S"
                                           << "K"
                                           << "\"x'";
    QTest::newRow("lone quote stays") << QByteArray("[S]\nK=\"\n") << "S"
                                      << "K"
                                      << "\"";
    // The line splits at its first '=', so later ones belong to the value.
    QTest::newRow("equals sign inside value") << QByteArray("[S]\nK=a=b\n") << "S"
                                              << "K"
                                              << "a=b";
    // When a section or key repeats, the first one wins. Keys differing only in case count as
    // repeats.
    QTest::newRow("first of two sections") << QByteArray("[S]\nK=1\n[S]\nK=2\n") << "S"
                                           << "K"
                                           << "1";
    QTest::newRow("first of two keys") << QByteArray("[S]\nK=1\nk=2\n") << "S"
                                       << "K"
                                       << "1";
    // A line starting with ';' is a comment, never a key.
    QTest::newRow("comment is no key") << QByteArray("[S]\n;K=1\n") << "S"
                                       << "K" << def;
    // The CR of a CRLF line end is not part of the value.
    QTest::newRow("CRLF lines") << QByteArray("[S]\r\nK=v\r\nL=w\r\n") << "S"
                                << "K"
                                << "v";
    QTest::newRow("no final line break") << QByteArray("[S]\nK=v") << "S"
                                         << "K"
                                         << "v";
    // Values are cut to 2047 characters: 3000 a's read as 2047. The next row shows that exactly
    // 2047 are not cut.
    QTest::newRow("cut to 2047 characters")
        << QByteArray("[S]\nK=" + QByteArray(3000, 'a') + "\n") << "S"
        << "K" << QString(2047, QLatin1Char('a'));
    QTest::newRow("2047 characters kept whole")
        << QByteArray("[S]\nK=" + QByteArray(2047, 'b') + "\n") << "S"
        << "K" << QString(2047, QLatin1Char('b'));
    const QString chinese = QStringLiteral("[用户]\nUserName=张三\n");
    QTest::newRow("UTF-8") << encoded(chinese, "UTF-8") << "用户"
                           << "UserName"
                           << "张三";
    QTest::newRow("UTF-8 with BOM") << encoded(chinese, "UTF-8-BOM") << "用户"
                                    << "UserName"
                                    << "张三";
    QTest::newRow("UTF-16LE") << encoded(chinese, "UTF-16LE") << "用户"
                              << "UserName"
                              << "张三";
    QTest::newRow("UTF-16BE") << encoded(chinese, "UTF-16BE") << "用户"
                              << "UserName"
                              << "张三";
    // This row carries no byte-order mark and is not valid UTF-8, yet it must read correctly.
    QTest::newRow("GB18030") << encoded(chinese, "GB18030") << "用户"
                             << "UserName"
                             << "张三";
}

void TestIniFile::readString() {
    QFETCH(QByteArray, content);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    if (!content.isNull())
        writeBytes(iniPath(), content);
    const IniFile ini(iniPath());
    QCOMPARE(ini.readString(section, key, QStringLiteral("127.0.0.1")), expected);
    QCOMPARE(readBytes(iniPath()), content); // reading never changes the file
}

void TestIniFile::readInteger_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("expected");

    const int def = 42;
    // Accepted forms are decimal with an optional sign, hex after 0x, 0X or $ in either digit
    // case, and a value in matching quotes. "$ff" gives 255 and "0X1F" gives 31.
    QTest::newRow("decimal") << QByteArray("Id=1") << 1;
    QTest::newRow("blanks around") << QByteArray("Id=  12  ") << 12;
    QTest::newRow("minus") << QByteArray("Id=-5") << -5;
    QTest::newRow("plus") << QByteArray("Id=+7") << 7;
    QTest::newRow("0x") << QByteArray("Id=0x1") << 1;
    QTest::newRow("0X upper digits") << QByteArray("Id=0X1F") << 31;
    QTest::newRow("dollar") << QByteArray("Id=$1") << 1;
    QTest::newRow("dollar lower digits") << QByteArray("Id=$ff") << 255;
    QTest::newRow("quoted") << QByteArray("Id=\"3\"") << 3;
    QTest::newRow("largest") << QByteArray("Id=2147483647") << 2147483647;
    // Written as -2147483647 - 1, because the literal 2147483648 does not fit an int before it is
    // negated.
    QTest::newRow("smallest") << QByteArray("Id=-2147483648") << int(-2147483647 - 1);
    // Anything outside the int range, trailing text, a lone prefix or sign, an inner blank or an
    // empty value gives the default 42.
    QTest::newRow("too large") << QByteArray("Id=2147483648") << def;
    QTest::newRow("far too large") << QByteArray("Id=99999999999999999999") << def;
    QTest::newRow("letters") << QByteArray("Id=abc") << def;
    QTest::newRow("empty") << QByteArray("Id=") << def;
    QTest::newRow("trailing garbage") << QByteArray("Id=12abc") << def;
    QTest::newRow("hex digit in decimal") << QByteArray("Id=1f") << def;
    QTest::newRow("0x alone") << QByteArray("Id=0x") << def;
    QTest::newRow("dollar alone") << QByteArray("Id=$") << def;
    QTest::newRow("sign alone") << QByteArray("Id=-") << def;
    QTest::newRow("inner blank") << QByteArray("Id=1 2") << def;
    // A digit outside ASCII is not read as a number.
    QTest::newRow("full-width digit") << QByteArray("Id=\xEF\xBC\x91") << def;
    QTest::newRow("missing key") << QByteArray("Other=1") << def;
}

void TestIniFile::readInteger() {
    QFETCH(QByteArray, line);
    QFETCH(int, expected);
    // Each row's line is the only entry of a [Language] section.
    writeBytes(iniPath(), "[Language]\n" + line + "\n");
    QCOMPARE(IniFile(iniPath()).readInteger(QStringLiteral("Language"), QStringLiteral("Id"), 42),
             expected);
}

void TestIniFile::write_data() {
    QTest::addColumn<QByteArray>("before"); // null: no file yet
    QTest::addColumn<QList<Write>>("writes");
    QTest::addColumn<QByteArray>("after");

    // A new file gets LF line ends and the section is created on first use.
    QTest::newRow("creates file and section")
        << QByteArray() << QList<Write>{{"Language", "Id", "0"}}
        << QByteArray("[Language]\nId=0\n");
    // New sections are appended in the order they are first written, and new keys in the order
    // written. An empty value is written as "Key=".
    QTest::newRow("first start, English, server saved, login without remembering")
        << QByteArray()
        << QList<Write>{{"Language", "Id", "1"},    {"Server", "HostName", "127.0.0.1"},
                        {"Server", "Port", "1000"}, {"User", "UserName", ""},
                        {"User", "UserPass", ""},   {"User", "UserC", "0"}}
        << QByteArray("[Language]\nId=1\n[Server]\nHostName=127.0.0.1\nPort=1000\n[User]\n"
                      "UserName=\nUserPass=\nUserC=0\n");
    // The match ignores case but keeps the file's spelling. The comment, the blank line and all
    // other lines stay byte for byte.
    QTest::newRow("replaces in place, other lines untouched")
        << QByteArray("; comment\n[Server]\nHostName=a\nPort=1\n\n[User]\nUserName=u\n")
        << QList<Write>{{"server", "hostname", "b"}}
        << QByteArray("; comment\n[Server]\nHostName=b\nPort=1\n\n[User]\nUserName=u\n");
    // A new key goes after the last entry of its section, before the blank line that comes ahead
    // of the next section.
    QTest::newRow("appends after the section's last entry")
        << QByteArray("[Server]\nHostName=a\n\n[User]\nUserName=u\n")
        << QList<Write>{{"Server", "Port", "1000"}}
        << QByteArray("[Server]\nHostName=a\nPort=1000\n\n[User]\nUserName=u\n");
    QTest::newRow("appends to an empty last section")
        << QByteArray("[Server]\n") << QList<Write>{{"Server", "Port", "1"}}
        << QByteArray("[Server]\nPort=1\n");
    QTest::newRow("empty text keeps the key")
        << QByteArray("[User]\nUserPass=secret\n") << QList<Write>{{"User", "UserPass", ""}}
        << QByteArray("[User]\nUserPass=\n");
    // The file's CRLF line ends are used for the changed line, the new section and the new key.
    QTest::newRow("CRLF file stays CRLF")
        << QByteArray("[Server]\r\nHostName=a\r\n")
        << QList<Write>{{"Server", "HostName", "b"}, {"User", "UserC", "1"}}
        << QByteArray("[Server]\r\nHostName=b\r\n[User]\r\nUserC=1\r\n");
    QTest::newRow("missing final line break added")
        << QByteArray("[Server]\nHostName=a") << QList<Write>{{"Server", "Port", "1"}}
        << QByteArray("[Server]\nHostName=a\nPort=1\n");
    // A line break in a value becomes a blank, so the value cannot start a key line of its own.
    QTest::newRow("line break in a value stays on its line")
        << QByteArray() << QList<Write>{{"User", "UserName", "a\nUserC=1"}}
        << QByteArray("[User]\nUserName=a UserC=1\n");
    // Reading trims blanks, so the writer adds double quotes to keep leading and trailing blanks.
    QTest::newRow("enclosing blanks are kept by quoting")
        << QByteArray() << QList<Write>{{"User", "UserPass", " pw "}}
        << QByteArray("[User]\nUserPass=\" pw \"\n");
}

void TestIniFile::write() {
    QFETCH(QByteArray, before);
    QFETCH(QList<Write>, writes);
    QFETCH(QByteArray, after);
    if (!before.isNull())
        writeBytes(iniPath(), before);
    IniFile ini(iniPath());
    // One object takes every write in turn, and the file is compared only after the last one.
    for (const Write& w : writes)
        ini.writeString(QString::fromUtf8(w.section), QString::fromUtf8(w.key),
                        QString::fromUtf8(w.value));
    QCOMPARE(readBytes(iniPath()), after);
}

void TestIniFile::valuesComeBackAsWritten_data() {
    QTest::addColumn<QString>("value");
    QTest::newRow("plain") << QStringLiteral("abc");
    QTest::newRow("empty") << QString();
    QTest::newRow("Chinese") << QStringLiteral("汀岚无线抄表");
    QTest::newRow("leading and trailing blanks") << QStringLiteral("  p w  ");
    // Reading strips one pair of matching quotes, so these values come back whole only if the
    // writer protects them.
    QTest::newRow("enclosed in double quotes") << QStringLiteral("\"pw\"");
    QTest::newRow("enclosed in single quotes") << QStringLiteral("'pw'");
    QTest::newRow("quote at one end") << QStringLiteral("\"pw");
    // A leading ';' must not turn the line into a comment, and '=' must stay inside the value.
    QTest::newRow("semicolon and equals") << QStringLiteral(";a=b");
}

void TestIniFile::valuesComeBackAsWritten() {
    QFETCH(QString, value);
    IniFile ini(iniPath());
    ini.writeString(QStringLiteral("User"), QStringLiteral("UserPass"), value);
    QCOMPARE(ini.readString(QStringLiteral("User"), QStringLiteral("UserPass"),
                            QStringLiteral("default")),
             value);
    // The same key is overwritten each time, with zero, a negative number and the largest int.
    for (const int n : {0, -5, 2147483647}) {
        ini.writeInteger(QStringLiteral("User"), QStringLiteral("UserC"), n);
        QCOMPARE(ini.readInteger(QStringLiteral("User"), QStringLiteral("UserC"), 99), n);
    }
}

void TestIniFile::encodingIsKept_data() {
    QTest::addColumn<QByteArray>("encoding"); // empty: the file does not exist yet
    QTest::newRow("new file is UTF-8 without BOM") << QByteArray();
    QTest::newRow("UTF-8") << QByteArray("UTF-8");
    QTest::newRow("UTF-8 with BOM") << QByteArray("UTF-8-BOM");
    QTest::newRow("UTF-16LE") << QByteArray("UTF-16LE");
    QTest::newRow("UTF-16BE") << QByteArray("UTF-16BE");
    QTest::newRow("GB18030 from an old installation") << QByteArray("GB18030");
}

void TestIniFile::encodingIsKept() {
    QFETCH(QByteArray, encoding);
    // CRLF and the encoding, byte-order mark included, must survive in an existing file. A new
    // file is expected as UTF-8 with LF and no mark.
    const QString before = QStringLiteral("[User]\r\nUserName=王五\r\n");
    if (!encoding.isEmpty())
        writeBytes(iniPath(), encoded(before, encoding.constData()));
    IniFile ini(iniPath());
    ini.writeString(QStringLiteral("User"), QStringLiteral("UserPass"), QStringLiteral("密码"));
    ini.writeString(QStringLiteral("服务器"), QStringLiteral("主机"), QStringLiteral("北京"));

    const QString expected = encoding.isEmpty()
                                 ? QStringLiteral("[User]\nUserPass=密码\n[服务器]\n主机=北京\n")
                                 : QStringLiteral("[User]\r\nUserName=王五\r\nUserPass=密码\r\n"
                                                  "[服务器]\r\n主机=北京\r\n");
    QCOMPARE(readBytes(iniPath()),
             encoded(expected, encoding.isEmpty() ? "UTF-8" : encoding.constData()));
    // A value written in a non-UTF-8 file must read back through the same object.
    QCOMPARE(ini.readString(QStringLiteral("服务器"), QStringLiteral("主机"), QString()),
             QStringLiteral("北京"));
}

void TestIniFile::refusedWriteKeepsOldFile_data() {
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<bool>("failBeforeReplace");
    QTest::newRow("read-only file in a writable directory") << true << false;
    QTest::newRow("failure before the new file replaces the old") << false << true;
}

void TestIniFile::refusedWriteKeepsOldFile() {
    QFETCH(bool, readOnly);
    QFETCH(bool, failBeforeReplace);
    const QByteArray before = "[Server]\nHostName=a\n";
    writeBytes(iniPath(), before);
    // Only the file is read-only; the directory stays writable.
    if (readOnly)
        QVERIFY(QFile::setPermissions(iniPath(), QFile::ReadOwner | QFile::ReadGroup));
    // Makes the commit fail before the new content takes the old file's place.
    quellit::setIniCommitFailureForTest(failBeforeReplace);
    // A relative path still names the full path in the message.
    const QString relative = QDir::current().relativeFilePath(iniPath());
    IniFile ini(relative);
    QString error;
    try {
        ini.writeString(QStringLiteral("Server"), QStringLiteral("HostName"), QStringLiteral("b"));
    } catch (const quellit::Error& e) {
        error = e.text();
    }
    // The message names the absolute path even though the object was made with a relative one.
    QCOMPARE(error, QStringLiteral("Unable to write to ") + iniPath());
    // The old bytes stay. Listing hidden files as well shows that no leftover file remains beside
    // Client.ini.
    QCOMPARE(readBytes(iniPath()), before);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("Client.ini")});
}

// Nothing is cached between calls. A read sees a change made outside the object, and a write
// merges into the file as it is now, so Port=2000 stays and HostName is added after it.
void TestIniFile::changesByOthersAreSeen() {
    IniFile ini(iniPath());
    ini.writeString(QStringLiteral("Server"), QStringLiteral("Port"), QStringLiteral("1000"));
    writeBytes(iniPath(), "[Server]\nPort=2000\n");
    QCOMPARE(ini.readString(QStringLiteral("Server"), QStringLiteral("Port"), QString()),
             QStringLiteral("2000"));
    ini.writeString(QStringLiteral("Server"), QStringLiteral("HostName"), QStringLiteral("h"));
    QCOMPARE(readBytes(iniPath()), QByteArray("[Server]\nPort=2000\nHostName=h\n"));
}

void TestIniFile::writableFileInLockedDirectory() {
    // The superuser can write into any directory, which would make this test prove nothing.
    if (::geteuid() == 0)
        QSKIP("the superuser writes into any directory; run as an ordinary user");
    writeBytes(iniPath(), "[Server]\nHostName=a\n");
    const QFile::Permissions dirPermissions = QFile::permissions(m_dir->path());
    // With only read and search permission, no new file can be made in the directory. So the write
    // must succeed without creating one beside Client.ini.
    QVERIFY(QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::ExeOwner));
    IniFile ini(iniPath());
    QString error;
    try {
        ini.writeString(QStringLiteral("Server"), QStringLiteral("HostName"), QStringLiteral("b"));
    } catch (const quellit::Error& e) {
        error = e.text();
    }
    // Permissions are restored before the comparisons, so the temporary directory can still be
    // removed if one of them fails.
    QFile::setPermissions(m_dir->path(), dirPermissions);
    QCOMPARE(error, QString());
    QCOMPARE(readBytes(iniPath()), QByteArray("[Server]\nHostName=b\n"));
}

QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
