// Test tables spell many texts; plain literals keep them readable.
#undef QT_NO_CAST_FROM_ASCII

#include "protocol/Statements.h"
#include "tests/server/RpcLine.h"
#include "tests/support/PgCluster.h"
#include "tests/support/TestServer.h"

#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <csignal>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// The server as the packaged systemd service runs it: its settings file read by systemd's rules,
// the unit's command line expanded from it, readiness told to systemd, signals.
namespace {

using Assignments = QList<QPair<QString, QString>>;

// systemd's EnvironmentFile= rules (env-file.c): comments only where a key would start; quotes
// are removed wherever they stand and the text after a closing quote goes on the value;
// backslash escapes; a backslash before the line break continues the line.
Assignments parseEnvironmentFile(const QString& text) {
    enum State { PreKey, Key, PreValue, Value, ValueEscape, Single, Double, DoubleEscape, Comment };
    Assignments out;
    State state = PreKey;
    QString key;
    QString value;
    qsizetype keepWhitespace = 0; // value length up to its last escaped or quoted character
    const auto finish = [&] {
        if (!key.isEmpty())
            out.append({key.trimmed(), value.left(std::max(keepWhitespace, [&] {
                            qsizetype end = value.size();
                            while (end > 0 && value[end - 1].isSpace())
                                --end;
                            return end;
                        }()))});
        key.clear();
        value.clear();
        keepWhitespace = 0;
    };
    for (const QChar c : QString(text + '\n')) {
        const bool newline = c == '\n' || c == '\r';
        switch (state) {
        case PreKey:
            if (c == '#' || c == ';')
                state = Comment;
            else if (!c.isSpace()) {
                key = c;
                state = Key;
            }
            break;
        case Key:
            if (newline) {
                key.clear(); // no "=": not an assignment
                state = PreKey;
            } else if (c == '=') {
                state = PreValue;
            } else {
                key += c;
            }
            break;
        case PreValue:
        case Value:
            if (newline) {
                finish();
                state = PreKey;
            } else if (state == PreValue && c.isSpace()) {
            } else if (c == '\'') {
                state = Single;
            } else if (c == '"') {
                state = Double;
            } else if (c == '\\') {
                state = ValueEscape;
            } else {
                value += c;
                state = Value;
            }
            break;
        case ValueEscape:
            if (!newline) {
                value += c;
                keepWhitespace = value.size();
            }
            state = Value;
            break;
        case Single:
            if (c == '\'') {
                keepWhitespace = value.size();
                state = Value;
            } else {
                value += c;
            }
            break;
        case Double:
            if (c == '"') {
                keepWhitespace = value.size();
                state = Value;
            } else if (c == '\\') {
                state = DoubleEscape;
            } else {
                value += c;
            }
            break;
        case DoubleEscape:
            if (QStringLiteral("\"\\`$").contains(c))
                value += c;
            else if (!newline)
                value += QString('\\') + c;
            state = Double;
            break;
        case Comment:
            if (newline)
                state = PreKey;
            break;
        }
    }
    return out;
}

// What a POSIX shell makes of the same file (the package's maintainer scripts source it).
Assignments parseAsShell(const QString& path, const Assignments& names) {
    QString script = ". \"$1\"";
    for (const auto& [name, value] : names)
        script += QString("; printf '%s=%s\\0' %1 \"$%1\"").arg(name);
    QProcess sh;
    sh.start("sh", {"-c", script, "sh", path});
    sh.waitForFinished(10000);
    Assignments out;
    for (const QByteArray& entry : sh.readAllStandardOutput().split('\0')) {
        if (const qsizetype eq = entry.indexOf('='); eq > 0)
            out.append({QString::fromUtf8(entry.left(eq)), QString::fromUtf8(entry.mid(eq + 1))});
    }
    return out;
}

QString sourceFile(const QString& relative) {
    QFile f(qEnvironmentVariable("QUELLIT_SOURCE_DIR") + '/' + relative);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QString unitSetting(const QString& unit, const QString& key) {
    const QRegularExpression line("^" + key + "=(.*)$", QRegularExpression::MultilineOption);
    return line.match(unit).captured(1);
}

// ExecStart= as systemd expands it: "$NAME" alone is split at blanks into words, "${NAME}" is one
// word.
QStringList expandCommand(const QString& command, const QHash<QString, QString>& env) {
    QStringList words;
    for (const QString& word : command.split(' ', Qt::SkipEmptyParts)) {
        static const QRegularExpression bare("^\\$([A-Z_]+)$");
        static const QRegularExpression braced("\\$\\{([A-Z_]+)\\}");
        if (const auto m = bare.match(word); m.hasMatch()) {
            words += env.value(m.captured(1)).split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
            continue;
        }
        QString expanded = word;
        for (auto it = braced.globalMatch(word); it.hasNext();) {
            const auto m = it.next();
            expanded.replace(m.captured(0), env.value(m.captured(1)));
        }
        words << expanded;
    }
    return words;
}

} // namespace

class TestService final : public QObject {
    Q_OBJECT

  private slots:
    void environmentFileRules_data();
    void environmentFileRules();
    void shippedSettingsMeanWhatTheySay_data();
    void shippedSettingsMeanWhatTheySay();
    void unitStartsTheServerFromTheShippedSettings();
    void readinessAndStopAreToldToSystemd();
    void hangUpIsNeverFatal();
    void versionOnEveryCommand_data();
    void versionOnEveryCommand();
    void manPageNamesEveryCommandAndOption();
    void logLinesCarryTheZone_data();
    void logLinesCarryTheZone();
    void lostAndRegainedDatabaseIsLogged();
};

void TestService::environmentFileRules_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<Assignments>("expected");
    // The cases systemd's own documentation and tests spell out.
    const auto one = [](const QString& k, const QString& v) { return Assignments{{k, v}}; };
    QTest::newRow("plain") << "A=1\n" << one("A", "1");
    QTest::newRow("a # after a value belongs to it") << "A=1 # port\n" << one("A", "1 # port");
    QTest::newRow("after a closing quote too") << "A=\"x y\" # c\n" << one("A", "x y # c");
    QTest::newRow("quotes removed") << "A=\"--db /x\"\n" << one("A", "--db /x");
    QTest::newRow("comment lines") << "# A=1\n; B=2\n  # C=3\nD=4\n" << one("D", "4");
    QTest::newRow("blanks around key and value") << "  A = v  \n" << one("A", "v");
    QTest::newRow("single quotes keep backslashes") << "A='a\\b'\n" << one("A", "a\\b");
    QTest::newRow("double quotes take escapes") << "A=\"a\\\"b\\n\"\n" << one("A", "a\"b\\n");
    QTest::newRow("continued line") << "A=a\\\nb\n" << one("A", "ab");
    QTest::newRow("no equals sign") << "export\nA=1\n" << one("A", "1");
}

void TestService::environmentFileRules() {
    QFETCH(QString, file);
    QFETCH(Assignments, expected);
    QCOMPARE(parseEnvironmentFile(file), expected);
}

void TestService::shippedSettingsMeanWhatTheySay_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("packaged /etc/default/quellit-server")
        << sourceFile("packaging/quellit-server.default");
    // The example an administrator copies from the README.
    const QString readme = sourceFile("README.md");
    const auto block = QRegularExpression("`/etc/default/quellit-server`:\\s*```\\n(.*?)```",
                                          QRegularExpression::DotMatchesEverythingOption)
                           .match(readme);
    QTest::newRow("README example") << block.captured(1);
}

void TestService::shippedSettingsMeanWhatTheySay() {
    QFETCH(QString, text);
    const Assignments systemd = parseEnvironmentFile(text);
    QVERIFY(!systemd.isEmpty());
    QTemporaryDir dir;
    const QString path = dir.filePath("settings");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8());
    f.close();
    // Read as a shell reads it, which is also how a person reads it.
    QCOMPARE(systemd, parseAsShell(path, systemd));
    for (const auto& [name, value] : systemd)
        QVERIFY2(!value.contains('#'), qPrintable(name + "=" + value));
}

void TestService::unitStartsTheServerFromTheShippedSettings() {
    const QString unit = sourceFile("packaging/quellit-server.service");
    QHash<QString, QString> env;
    for (const QString& line : unit.split('\n')) {
        if (line.startsWith("Environment=")) {
            for (const auto& [k, v] : parseEnvironmentFile(
                     line.mid(12).replace(QRegularExpression("\\s+(?=[A-Z_]+=)"), "\n")))
                env[k] = v;
        }
    }
    for (const auto& [k, v] : parseEnvironmentFile(sourceFile("packaging/quellit-server.default")))
        env[k] = v;
    QCOMPARE(env.value("QUELLIT_PORT"), "1000");
    QCOMPARE(unitSetting(unit, "Type"), "notify");
    QVERIFY(unitSetting(unit, "ExecReload").contains("-HUP $MAINPID"));

    // Here on a port of its own and a database of its own, otherwise exactly the unit's command.
    env["QUELLIT_PORT"] = "0";
    QStringList argv = expandCommand(unitSetting(unit, "ExecStart"), env);
    QCOMPARE(argv.takeFirst(), "/usr/bin/QuellitServer");
    TestServer fixture;
    const qsizetype db = argv.indexOf("/var/lib/quellit/quellit.db");
    QVERIFY2(db > 0 && argv[db - 1] == "--db", qPrintable(argv.join(' ')));
    argv[db] = fixture.dbPath();

    QTemporaryDir dir;
    QProcess server;
    server.setStandardErrorFile(dir.filePath("log"));
    server.start(TestServer::serverBinary(), argv);
    const auto log = [&] {
        QFile f(dir.filePath("log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    QTRY_VERIFY2_WITH_TIMEOUT(log().contains("listening on 127.0.0.1:"), qPrintable(log()), 20000);
    server.terminate();
    QVERIFY(server.waitForFinished(10000));
}

void TestService::readinessAndStopAreToldToSystemd() {
    QTemporaryDir dir;
    const QByteArray socketPath = QFile::encodeName(dir.filePath("notify"));
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    QVERIFY(fd >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const auto next = [&] {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20000) != 1)
            return QByteArray("(nothing)");
        char buffer[512];
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        return QByteArray(buffer, int(std::max<ssize_t>(n, 0)));
    };

    TestServer fixture;
    QProcess server;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NOTIFY_SOCKET", QString::fromUtf8(socketPath));
    server.setProcessEnvironment(env);
    server.setStandardErrorFile(dir.filePath("log"));
    server.start(TestServer::serverBinary(), {"--db", fixture.dbPath(), "--port", "0"});
    const QByteArray ready = next();
    QVERIFY2(ready.contains("READY=1"), ready.constData());
    QFile log(dir.filePath("log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY2(log.readAll().contains("listening on"), "ready only once it listens");
    server.terminate();
    QVERIFY(next().contains("STOPPING=1"));
    QVERIFY(server.waitForFinished(10000));
    ::close(fd);
}

void TestService::hangUpIsNeverFatal() {
    TestServer server;
    QVERIFY(server.start());
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(::kill(pid_t(server.processId()), SIGHUP), 0);
        QTRY_COMPARE_WITH_TIMEOUT(server.logText().count("SIGHUP"), i + 1, 10000);
    }
    RpcLine client;
    QVERIFY(client.connectTo(server.port()));
    QVERIFY(client.login("operator", "secret"));
}

void TestService::versionOnEveryCommand_data() {
    QTest::addColumn<QStringList>("args");
    for (const char* command : {"serve", "init", "demo", "import", "migrate", "backup", "restore"})
        QTest::newRow(command) << QStringList{command, "--version"};
    for (const char* command : {"class", "device", "user"})
        QTest::newRow(command) << QStringList{command, "list", "--version"};
    QTest::newRow("alone") << QStringList{"--version"};
    QTest::newRow("after other options") << QStringList{"serve", "--port", "7", "--version"};
}

void TestService::versionOnEveryCommand() {
    QFETCH(QStringList, args);
    QString out;
    QCOMPARE(TestServer::runServerCommand(args, {}, &out), 0);
    QVERIFY2(QRegularExpression("^QuellitServer \\d+(\\.\\d+)+\\n$").match(out).hasMatch(),
             qPrintable(out));
}

void TestService::manPageNamesEveryCommandAndOption() {
    QString usage;
    QCOMPARE(TestServer::runServerCommand({"--help"}, {}, &usage), 0);
    const QString man = sourceFile("packaging/QuellitServer.1").replace("\\-", "-");
    QStringList missing;
    for (auto it = QRegularExpression("--[a-z][a-z-]+").globalMatch(usage); it.hasNext();) {
        const QString option = it.next().captured(0);
        if (!man.contains(option))
            missing << option;
    }
    for (auto it = QRegularExpression("QuellitServer (\\w+)").globalMatch(usage); it.hasNext();) {
        const QString command = it.next().captured(1);
        if (!man.contains(".B " + command) && !man.contains(".B QuellitServer " + command))
            missing << command;
    }
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(", ")));
}

void TestService::logLinesCarryTheZone_data() {
    QTest::addColumn<QString>("zone");
    QTest::addColumn<QString>("offset"); // a pattern
    QTest::newRow("UTC") << "UTC"
                         << "\\+00:00";
    QTest::newRow("east") << "Asia/Shanghai"
                          << "\\+08:00";
    QTest::newRow("west, half hours") << "America/St_Johns"
                                      << "-0[23]:30";
}

void TestService::logLinesCarryTheZone() {
    QFETCH(QString, zone);
    QFETCH(QString, offset);
    qputenv("TZ", zone.toLatin1());
    TestServer server;
    const bool started = server.start();
    qunsetenv("TZ");
    QVERIFY(started);
    const QString first = server.logText().section('\n', 0, 0);
    QVERIFY2(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d " + offset +
                                " QuellitServer listening on .* \\(version \\d")
                 .match(first)
                 .hasMatch(),
             qPrintable(first));
}

void TestService::lostAndRegainedDatabaseIsLogged() {
    PgCluster cluster;
    QVERIFY2(cluster.problem().isEmpty(), qPrintable(cluster.problem()));
    QCOMPARE(cluster.createDatabase("lost"), 0);
    const QStringList database{"--database", cluster.url("lost")};
    QCOMPARE(TestServer::runServerCommand(QStringList{"init"} + database), 0);
    QCOMPARE(TestServer::runServerCommand(QStringList{"class", "add"} + database +
                                          QStringList{"--name", "a"}),
             0);
    QCOMPARE(TestServer::runServerCommand(QStringList{"user", "add"} + database +
                                              QStringList{"--class", "1", "--name", "op"},
                                          "pw\n"),
             0);
    QTemporaryDir dir;
    ServerProcess server;
    const quint16 port = server.start(database, dir.filePath("log"));
    QVERIFY(port);
    const auto log = [&] {
        QFile f(dir.filePath("log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    RpcLine client;
    QVERIFY(client.connectTo(port));
    QVERIFY(client.login("op", "pw"));
    const QString devices =
        quellit::protocol::buildStatement(quellit::protocol::Statement::ClassDevices, {"1"});

    // A call first, so the client's event loop holds a database connection of its own too.
    QCOMPARE(RpcLine::errorCode(client.select(devices)), 0);
    // The database drops every connection the server has, as a restart of it would.
    QByteArray out;
    QCOMPARE(cluster.run("psql",
                         {"-h", cluster.socketDir(), "-U", "quellit", "-d", "postgres", "-tAc",
                          "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                          "WHERE datname = 'lost'"},
                         &out),
             0);
    // The calls in between may fail; the server gets back to the database by itself.
    QTRY_VERIFY_WITH_TIMEOUT(RpcLine::errorCode(client.select(devices)) == 0, 20000);
    QVERIFY2(log().contains("database postgresql://quellit@/lost") && log().contains(" lost: ") &&
                 log().contains("answers again"),
             qPrintable(log()));
    for (const QString& line : log().split('\n', Qt::SkipEmptyParts))
        QVERIFY2(!line.startsWith(' ') && !line.startsWith("DETAIL") && !line.startsWith("HINT"),
                 qPrintable(line)); // libpq's text stays on its line
}

QTEST_GUILESS_MAIN(TestService)
#include "tst_service.moc"
