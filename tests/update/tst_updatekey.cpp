// The key a client trusts is the one it was built with. Two builds of the same update check: one
// with a key pair made for this build (its private half only in the build directory), one with the
// release key of the repository. The update server stands in on loopback, as in tst_update.
#include "tests/update/LocalHttpServer.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString Message = QStringLiteral("新版本主要优化仪表参数统计算法，精简部分代码");

void writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

} // namespace

class TestUpdateKey final : public QObject {
    Q_OBJECT
  private slots:
    void descriptorIsAcceptedOnlyWithTheBuiltInKey_data();
    void descriptorIsAcceptedOnlyWithTheBuiltInKey();
};

void TestUpdateKey::descriptorIsAcceptedOnlyWithTheBuiltInKey_data() {
    QTest::addColumn<QString>("probe");
    QTest::addColumn<bool>("offered");
    QTest::newRow("built with the signing key's public half")
        << QStringLiteral("update_key_probe_testkey") << true;
    QTest::newRow("built with another key (the release key)")
        << QStringLiteral("update_key_probe_releasekey") << false;
}

void TestUpdateKey::descriptorIsAcceptedOnlyWithTheBuiltInKey() {
    QFETCH(QString, probe);
    QFETCH(bool, offered);
    if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
        QSKIP("openssl is not installed");

    // A release signed the way docs/RELEASING.md tells, with the release tool.
    QTemporaryDir release;
    writeFile(release.filePath(QStringLiteral("QuellitApp")), "new client");
    QProcess sign;
    sign.setWorkingDirectory(release.path());
    sign.start(qEnvironmentVariable("QUELLIT_SOURCE_DIR") + u"/scripts/sign-update",
               {QStringLiteral("--key"), qEnvironmentVariable("QUELLIT_TEST_UPDATE_KEY"),
                QStringLiteral("--version"), QStringLiteral("2"), QStringLiteral("--message"),
                Message, QStringLiteral("QuellitApp")});
    QVERIFY(sign.waitForFinished(30000));
    QVERIFY2(sign.exitCode() == 0, sign.readAllStandardError().constData());

    LocalHttpServer server(release.path());
    QTemporaryDir install;
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QCoreApplication::applicationDirPath() + u'/' + probe,
                  {server.url(QStringLiteral("update.json")).toString(), install.path()});
    // The update server lives in this process: its event loop turns while the probe runs.
    QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 30000);
    QCOMPARE(process.exitCode(), 0);
    const QString output = QString::fromUtf8(process.readAllStandardOutput());
    QVERIFY2(output.endsWith(QLatin1String("done\n")), qPrintable(output));
    QCOMPARE(output.contains(QStringLiteral("offered: ")), offered);
    if (offered)
        QVERIFY2(output.contains(Message), qPrintable(output));
    QCOMPARE(server.hits(QStringLiteral("update.json")), 1);
}

QTEST_MAIN(TestUpdateKey)
#include "tst_updatekey.moc"
