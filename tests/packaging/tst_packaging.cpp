/*
 * Builds the packages once and checks what they hold and how the shipped programs behave.
 * initTestCase runs cpack in the build directory named by QUELLIT_BUILD_DIR, unpacks the client
 * archive into m_client and extracts the server .deb into m_server. Every later test reads those
 * directories and m_deb, so each one depends on initTestCase having passed. Other programs are run
 * through run(), which waits up to two minutes and returns exit code and output together, and
 * their results are compared with exact file lists or searched for required texts. The client, the
 * service unit, the source tree and the server's log are checked the same way.
 */
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// Result of one child process. exitCode stays -1 when the process timed out or did not exit
// normally, so any check for 0 fails in those cases.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    // Standard output followed by standard error, used as the failure message when a run must
    // succeed.
    QByteArray both() const { return QByteArray(out + err); }
};

Run run(const QString& program, const QStringList& args, const QString& dir = QString(),
        const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessEnvironment(env);
    p.start(program, args);
    Run r;
    // After 120 s the process is left unfinished and r comes back with exitCode -1 and no output.
    if (!p.waitForFinished(120000))
        return r;
    // A crashed process reports -1 instead of whatever exit code Qt holds for it.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

QByteArray readBytes(const QString& path) {
    QFile f(path);
    // A missing or unreadable file reads as empty, so contains() and startsWith() checks on it
    // fail instead of raising an error.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every file under root, relative to it, sorted.
QStringList filesUnder(const QString& root) {
    QStringList files;
    // Hidden files are included so stray dotfiles are caught. Directories themselves are not
    // listed, only the files inside them.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    // Sorting makes the result independent of the iteration order of the file system.
    files.sort();
    return files;
}

QStringList iconFiles(const QString& prefix) {
    QStringList files;
    // Seven sizes, e.g. 48 with prefix "quellit-client/" gives
    // "quellit-client/icons/hicolor/48x48/apps/quellit-client.png". An empty prefix gives paths
    // relative to a data home.
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        files << QStringLiteral("%1icons/hicolor/%2x%2/apps/quellit-client.png")
                     .arg(prefix)
                     .arg(size);
    // Sorted as texts ("128x128" before "16x16"), which matches how filesUnder sorts.
    files.sort();
    return files;
}

// Every variable the test seams ever read, pointing somewhere the shipped client must not go.
QProcessEnvironment clientEnvironment(const QString& runtimeDir, const QString& elsewhere) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // offscreen lets the client start without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The client's lock file lands in this directory, which shippedClientIgnoresTheTestVariables
    // checks for.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    // The ini and message-log variables point into elsewhere; the test then requires that
    // directory to stay empty.
    env.insert(QStringLiteral("QUELLIT_INI_DIR"), elsewhere);
    env.insert(QStringLiteral("QUELLIT_MESSAGE_LOG"), elsewhere + u"/messages");
    env.insert(QStringLiteral("QUELLIT_STYLE"), QStringLiteral("Nebula"));
    return env;
}

} // namespace

class TestPackaging final : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void clientArchiveHoldsAWholeClient();
    void shippedClientIgnoresTheTestVariables();
    void clientSourcesReadNoVariableOfOurs();
    void desktopEntryPointsAtTheUnpackedClient();
    void serverPackageContentsAndDependencies();
    void serviceUnitVerifies();
    void serverLogLeavesTimeStampsToTheJournal_data();
    void serverLogLeavesTimeStampsToTheJournal();

  private:
    QTemporaryDir m_packages;
    // Each QTemporaryDir removes its directory when the test object is destroyed.
    QTemporaryDir m_client; // the archive unpacked
    QTemporaryDir m_server; // the .deb extracted
    // Full path of the single server .deb, used again by later tests for dpkg-deb -f and -e.
    QString m_deb;
};

void TestPackaging::initTestCase() {
    const QString build = qEnvironmentVariable("QUELLIT_BUILD_DIR");
    // cpack runs with the build directory as its working directory and writes every package into
    // m_packages.
    const Run cpack = run(qEnvironmentVariable("QUELLIT_CPACK"),
                          {QStringLiteral("--config"), build + u"/CPackConfig.cmake",
                           QStringLiteral("-B"), m_packages.path()},
                          build);
    QVERIFY2(cpack.exitCode == 0, cpack.both().constData());

    const QStringList archives =
        QDir(m_packages.path()).entryList({QStringLiteral("quellit-client-*.tar.gz")});
    const QStringList debs =
        QDir(m_packages.path()).entryList({QStringLiteral("quellit-server_*.deb")});
    // Exactly one package of each kind is accepted; a second match fails here instead of an
    // arbitrary one being tested.
    QCOMPARE(archives.size(), 1);
    QCOMPARE(debs.size(), 1);
    m_deb = m_packages.filePath(debs.first());
    QCOMPARE(
        run(QStringLiteral("tar"), {QStringLiteral("xzf"), m_packages.filePath(archives.first()),
                                    QStringLiteral("-C"), m_client.path()})
            .exitCode,
        0);
    // -x extracts only the data files. The control area is extracted separately with -e in
    // serverPackageContentsAndDependencies.
    QCOMPARE(
        run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), m_deb, m_server.path()}).exitCode,
        0);
}

void TestPackaging::clientArchiveHoldsAWholeClient() {
    // No Client.ini: unpacking a new version over an old one keeps the operator's settings.
    QStringList expected{QStringLiteral("quellit-client/QuellitApp"),
                         QStringLiteral("quellit-client/install-desktop-entry"),
                         QStringLiteral("quellit-client/lang/1033/ENU.qm"),
                         QStringLiteral("quellit-client/lang/2052/CHS.qm"),
                         QStringLiteral("quellit-client/quellit-client.desktop"),
                         QStringLiteral("quellit-client/quellit-client.svg")};
    expected << iconFiles(QStringLiteral("quellit-client/"));
    expected.sort();
    // Exact comparison, so any extra or missing file in the archive fails the test.
    QCOMPARE(filesUnder(m_client.path()), expected);
    const QFileInfo app(m_client.filePath(QStringLiteral("quellit-client/QuellitApp")));
    QVERIFY(app.isExecutable());
    // Stripped: no debug information is shipped.
    const Run file = run(QStringLiteral("file"), {app.filePath()});
    // When file is not available its exit code is -1 and the check is skipped. "not stripped" also
    // contains "stripped", which is why both conditions are needed.
    if (file.exitCode == 0)
        QVERIFY2(file.out.contains("stripped") && !file.out.contains("not stripped"),
                 file.out.constData());
}

// The shipped client, started with every variable of the test seams set, reads only the
// Client.ini beside it, shows its message boxes and uses its own style.
void TestPackaging::shippedClientIgnoresTheTestVariables() {
    const QString dir = m_client.filePath(QStringLiteral("quellit-client"));
    const QString ini = dir + u"/Client.ini";
    // Removes an ini left behind by an earlier run, so the check below only sees one written by
    // this start.
    QFile::remove(ini);
    QTemporaryDir runtime;
    QTemporaryDir elsewhere;
    const QProcessEnvironment env = clientEnvironment(runtime.path(), elsewhere.path());

    QProcess first;
    first.setProcessEnvironment(env);
    first.start(dir + u"/QuellitApp", {});
    // The language write-back of start-up creates Client.ini beside the executable.
    QTRY_VERIFY_WITH_TIMEOUT(readBytes(ini).contains("[Language]"), 30000);
    // The lock file appears in the temporary runtime directory, which shows the first client is up
    // and holding it before the second one starts.
    QTRY_VERIFY_WITH_TIMEOUT(
        QFile::exists(runtime.filePath(QStringLiteral("防止运行多个客户端系统.lock"))), 30000);

    // A second start meets the running one: with the seams on, its box would be logged and
    // answered at once and the process would end; the shipped client shows the box and waits.
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(dir + u"/QuellitApp", {});
    QVERIFY(second.waitForStarted());
    // waitForFinished returning false after 3 s means the second client is still waiting on its
    // box.
    QVERIFY(!second.waitForFinished(3000));

    QCOMPARE(first.state(), QProcess::Running);
    // Nothing was written where the test variables point, neither an ini nor a message log.
    QCOMPARE(
        QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList());
    // Both clients are killed, the second first, before the ini they may have written is removed.
    for (QProcess* p : {&second, &first}) {
        p->kill();
        p->waitForFinished(10000);
    }
    QFile::remove(ini);
}

// Branches written before the seams moved into test code may bring an environment hook back.
void TestPackaging::clientSourcesReadNoVariableOfOurs() {
    const QDir source(qEnvironmentVariable("QUELLIT_SOURCE_DIR"));
    // The two halves are joined at run time, so this file's own text never holds the whole switch
    // name even though tests is scanned too.
    const QByteArray hooksSwitch = QByteArray("QUELLIT_TEST_") + "HOOKS"; // not this file itself
    QStringList found;
    for (const char* dir :
         {"app", "dialogs", "views", "server", "platform", "protocol", "tests", "resources"}) {
        // Files under tests may hold "QUELLIT_ string literals, as this file does; only the
        // shipped directories may not.
        const bool shipped = qstrcmp(dir, "tests") != 0;
        QDirIterator it(
            source.filePath(QString::fromLatin1(dir)),
            {QStringLiteral("*.cpp"), QStringLiteral("*.h"), QStringLiteral("CMakeLists.txt")},
            QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QByteArray text = readBytes(path);
            // The switch that compiled environment hooks into the shipped client is gone.
            if (text.contains(hooksSwitch) || (shipped && text.contains("\"QUELLIT_")))
                found << source.relativeFilePath(path);
        }
    }
    // On failure the comparison prints the offending relative paths.
    QCOMPARE(found, QStringList());
}

void TestPackaging::desktopEntryPointsAtTheUnpackedClient() {
    const QString dir = m_client.filePath(QStringLiteral("quellit-client"));
    QTemporaryDir data;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The script installs into this temporary data home instead of the user's own.
    env.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
    // The script runs with the unpacked client directory as its working directory.
    const Run install = run(dir + u"/install-desktop-entry", {}, dir, env);
    QVERIFY2(install.exitCode == 0, install.err.constData());

    const QByteArray entry =
        readBytes(data.filePath(QStringLiteral("applications/quellit-client.desktop")));
    // Newlines on both sides make each check match a whole line. Exec has the path quoted and
    // TryExec does not.
    QVERIFY(entry.contains(QByteArray("\nExec=\"" + dir.toUtf8() + "/QuellitApp\"\n")));
    QVERIFY(entry.contains(QByteArray("\nTryExec=" + dir.toUtf8() + "/QuellitApp\n")));
    QVERIFY(entry.contains("\nIcon=quellit-client\n"));
    QStringList icons = filesUnder(data.path()).filter(QStringLiteral("icons/"));
    // Icons are installed under the data home, so they are compared with paths that have an empty
    // prefix.
    QCOMPARE(icons, iconFiles(QString()));
    if (!QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty()) {
        const Run validate =
            run(QStringLiteral("desktop-file-validate"),
                {data.filePath(QStringLiteral("applications/quellit-client.desktop"))});
        QVERIFY2(validate.exitCode == 0, validate.both().constData());
    }
}

void TestPackaging::serverPackageContentsAndDependencies() {
    // Exact list of the files the .deb installs, without its control area.
    QCOMPARE(filesUnder(m_server.path()),
             (QStringList{QStringLiteral("etc/default/quellit-server"),
                          QStringLiteral("lib/systemd/system/quellit-server.service"),
                          QStringLiteral("usr/bin/QuellitServer"),
                          QStringLiteral("usr/share/doc/quellit-server/changelog.gz"),
                          QStringLiteral("usr/share/doc/quellit-server/copyright"),
                          QStringLiteral("usr/share/man/man1/QuellitServer.1.gz")}));
    // The newest changelog entry is this package's version.
    const Run changelog =
        run(QStringLiteral("gzip"),
            {QStringLiteral("-dc"),
             m_server.filePath(QStringLiteral("usr/share/doc/quellit-server/changelog.gz"))});
    const Run version =
        run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), m_deb, QStringLiteral("Version")});
    // A Debian changelog starts with "package (version) ". The Version field is trimmed of its
    // trailing newline before it is compared.
    QVERIFY2(
        changelog.out.startsWith(QByteArray("quellit-server (" + version.out.trimmed() + ") ")),
        changelog.out.left(80).constData());
    const Run fields =
        run(QStringLiteral("dpkg-deb"),
            {QStringLiteral("-f"), m_deb, QStringLiteral("Package"), QStringLiteral("Depends")});
    // dpkg-deb prints the fields asked for in the order given, each as "Name: value" on its own
    // line.
    QVERIFY(fields.out.startsWith("Package: quellit-server\n"));
    // Derived from the binary by dpkg-shlibdeps, plus what the maintainer scripts use.
    for (const char* dependency : {"adduser", "openssl", "libqt6core6", "libqt6network6",
                                   "libsodium23", "libsqlite3-0", "libpq5", "libssl3"})
        QVERIFY2(fields.out.contains(dependency), fields.out.constData());

    QTemporaryDir control;
    QCOMPARE(
        run(QStringLiteral("dpkg-deb"), {QStringLiteral("-e"), m_deb, control.path()}).exitCode, 0);
    // The defaults file is the only conffile, so dpkg keeps an operator's edits to it across
    // upgrades.
    QCOMPARE(readBytes(control.filePath(QStringLiteral("conffiles"))),
             QByteArray("/etc/default/quellit-server\n"));
    for (const char* script : {"postinst", "prerm", "postrm"}) {
        const QString path = control.filePath(QString::fromLatin1(script));
        QVERIFY2(QFileInfo(path).isExecutable(), script);
        // sh -n parses each maintainer script without running it.
        const Run check = run(QStringLiteral("sh"), {QStringLiteral("-n"), path});
        QVERIFY2(check.exitCode == 0, check.err.constData());
    }

    // The packaged binary runs and explains itself.
    const Run help =
        run(m_server.filePath(QStringLiteral("usr/bin/QuellitServer")), {QStringLiteral("--help")});
    QCOMPARE(help.exitCode, 0);
    QVERIFY(help.out.contains("QuellitServer init"));
}

void TestPackaging::serviceUnitVerifies() {
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyze.isEmpty())
        QSKIP("systemd-analyze is not installed");
    QByteArray unit =
        readBytes(m_server.filePath(QStringLiteral("lib/systemd/system/quellit-server.service")));
    // Each item only has to appear somewhere in the unit text.
    for (const char* line :
         {"User=quellit", "AmbientCapabilities=CAP_NET_BIND_SERVICE", "StateDirectory=quellit",
          "NoNewPrivileges=yes", "ProtectSystem=strict", "ProtectHome=yes", "PrivateTmp=yes",
          "SystemCallFilter=@system-service", "Restart=on-failure", "KillSignal=SIGTERM",
          "EnvironmentFile=-/etc/default/quellit-server", "--port ${QUELLIT_PORT}", "Type=notify",
          "ExecReload=", "$QUELLIT_TLS", "--tls-key /etc/quellit/tls/server.key"})
        QVERIFY2(unit.contains(line), line);
    // The package is not installed here: the unit names the extracted binary and man page instead.
    unit.replace("/usr/bin/QuellitServer",
                 m_server.filePath(QStringLiteral("usr/bin/QuellitServer")).toUtf8());
    QTemporaryDir units;
    const QString copy = units.filePath(QStringLiteral("quellit-server.service"));
    QFile f(copy);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(unit);
    f.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // MANPATH points at the extracted man pages.
    env.insert(QStringLiteral("MANPATH"), m_server.filePath(QStringLiteral("usr/share/man")));
    const Run verify = run(analyze, {QStringLiteral("verify"), copy}, units.path(), env);
    // Both conditions must hold: any warning on standard error fails the test even when the exit
    // code is 0.
    QVERIFY2(verify.exitCode == 0 && verify.err.isEmpty(), verify.both().constData());
}

void TestPackaging::serverLogLeavesTimeStampsToTheJournal_data() {
    QTest::addColumn<QString>("journal");
    QTest::addColumn<bool>("stamped");
    // Without JOURNAL_STREAM every line starts with a time stamp.
    QTest::newRow("no journal") << QString() << true;
    // "ours" is replaced by the device and inode of the log file, so the server finds that its
    // standard error is the journal's stream and leaves stamping to the journal.
    QTest::newRow("standard error is the journal's stream") << QStringLiteral("ours") << false;
    // Inherited from a parent whose own standard error went to the journal.
    QTest::newRow("the journal's stream is another one") << QStringLiteral("1:1") << true;
}

void TestPackaging::serverLogLeavesTimeStampsToTheJournal() {
    QFETCH(QString, journal);
    QFETCH(bool, stamped);
    // Uses the server from the build directory, not the packaged one.
    const QString server = qEnvironmentVariable("QUELLIT_BUILD_DIR") + u"/bin/QuellitServer";
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("q.db"));
    // serve below needs a database that init has already created.
    QCOMPARE(run(server, {QStringLiteral("init"), QStringLiteral("--db"), db}).exitCode, 0);

    const QString log = dir.filePath(QStringLiteral("log"));
    // The empty log file must exist before stat, which supplies its device and inode.
    QFile(log).open(QIODevice::WriteOnly);
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(log).constData(), &st), 0);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // An inherited JOURNAL_STREAM is removed so only the row's value decides.
    env.remove(QStringLiteral("JOURNAL_STREAM"));
    if (journal == QLatin1String("ours"))
        env.insert(QStringLiteral("JOURNAL_STREAM"),
                   QStringLiteral("%1:%2").arg(quint64(st.st_dev)).arg(quint64(st.st_ino)));
    else if (!journal.isEmpty())
        env.insert(QStringLiteral("JOURNAL_STREAM"), journal);

    QProcess p;
    p.setProcessEnvironment(env);
    // Append mode keeps the same file, and so the same device and inode, that the variable names.
    p.setStandardErrorFile(log, QIODevice::Append);
    p.start(server, {QStringLiteral("serve"), QStringLiteral("--db"), db, QStringLiteral("--port"),
                     QStringLiteral("0")});
    QTRY_VERIFY_WITH_TIMEOUT(readBytes(log).contains("listening on"), 30000);
    // terminate sends SIGTERM, which the server answers by shutting down.
    p.terminate();
    QVERIFY(p.waitForFinished(30000));
    const QStringList lines = QString::fromUtf8(readBytes(log)).split(u'\n', Qt::SkipEmptyParts);
    // The whole run writes exactly two log lines.
    QCOMPARE(lines.size(), 2);
    // Matches a leading stamp of the form "2026-11-01 08:30:00 ".
    static const QRegularExpression stamp(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d "));
    for (const QString& line : lines) {
        QCOMPARE(stamp.match(line).hasMatch(), stamped);
        // Every line names the program, whether or not it is stamped.
        QVERIFY2(line.contains(QLatin1String("QuellitServer ")), qPrintable(line));
    }
}

QTEST_MAIN(TestPackaging)
#include "tst_packaging.moc"
