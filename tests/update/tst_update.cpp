// The update server on the internet cannot be reached from a test; LocalHttpServer stands in for
// it on loopback. Everything else (worker thread, signature check, download, install) is real.
#include "platform/update/AutoUpgrader.h"
#include "platform/update/UpdateDescriptor.h"
#include "tests/support/MessageRecorder.h"
#include "tests/update/LocalHttpServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <sodium.h>

using quellit::AutoUpgrader;

namespace {

// An Ed25519 key pair made with libsodium when the object is built; sign returns a detached
// signature, Base64-encoded, which is what publish writes to update.json.sig.
struct KeyPair {
    QByteArray publicKey{crypto_sign_PUBLICKEYBYTES, '\0'};
    QByteArray secretKey{crypto_sign_SECRETKEYBYTES, '\0'};
    KeyPair() {
        crypto_sign_keypair(reinterpret_cast<unsigned char*>(publicKey.data()),
                            reinterpret_cast<unsigned char*>(secretKey.data()));
    }
    QByteArray sign(const QByteArray& data) const {
        QByteArray sig(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(data.constData()),
                             static_cast<unsigned long long>(data.size()),
                             reinterpret_cast<const unsigned char*>(secretKey.constData()));
        return sig.toBase64();
    }
};

QByteArray randomBytes(qsizetype size) {
    QByteArray bytes(size, '\0');
    // Only size / 4 whole 32-bit words are filled, so the sizes used here, 300 KiB and 4096, are
    // multiples of 4 and leave no byte unset.
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

// Yields an empty array when the file cannot be opened, so a missing file compares unequal to any
// expected content.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Parent directories are created first, so nested names such as lang/1033/ENU.qm can be written. A
// failed QVERIFY returns only from this helper; the test then fails on its own checks.
void writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// One descriptor entry. The relative url "files/<name>" resolves against the descriptor's
// location, and that is where publish puts the served copies; size and hash describe the content
// passed in, not what is served.
QJsonObject fileEntry(const QString& name, const QByteArray& content) {
    return {{QStringLiteral("name"), name},
            {QStringLiteral("url"), QString(QStringLiteral("files/") + name)},
            {QStringLiteral("size"), qint64(content.size())},
            {QStringLiteral("sha256"),
             QString::fromLatin1(
                 QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex())}};
}

// Staged copies and kept old files are hidden names beside their targets; none may outlive an
// update, whatever its outcome.
QStringList leftovers(const QString& dir) {
    // Walks every subdirectory, hidden files included, and collects file names starting with a
    // dot.
    QStringList found;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString name = QFileInfo(it.next()).fileName();
        if (name.startsWith(u'.'))
            found << name;
    }
    return found;
}

const QString Message = QStringLiteral("新版本主要优化仪表参数统计算法，精简部分代码");
const QString Program = QStringLiteral("QuellitApp");
const QString Translation = QStringLiteral("lang/1033/ENU.qm");

} // namespace

class TestUpdate final : public QObject {
    Q_OBJECT
  public:
    // Ways the descriptor and its signature can be published.
    enum Signing { Signed, AlteredAfterSigning, OtherKey, NoSignature, NoDescriptor };
    Q_ENUM(Signing)
    // What happens to the second file of the release, after the first arrived intact.
    enum Second { Intact, WrongBytes, LongerThanListed, Absent, CutShort, TargetIsDirectory };
    Q_ENUM(Second)

  private slots:
    void init();
    void cleanup();

    void descriptorParsing_data();
    void descriptorParsing();
    void checkAndUpgrade_data();
    void checkAndUpgrade();
    void unreachableLocationShowsNothing();
    void callWhileBusyDoesNothing();
    void destroyedWhileBusyIsQuiet();
    void passwordRequest_data();
    void passwordRequest();
    void signingToolMakesAcceptedRelease();
    void restartStartsNewClientAfterOldEnds();

  private:
    // Writes a release into the served directory according to the two enums.
    void publish(int version, Signing signing = Signed, Second second = Intact);
    std::unique_ptr<AutoUpgrader> makeUpgrader();
    void runCheck(AutoUpgrader& upgrader);

    // The single key pair whose public half makeUpgrader hands to the upgrader.
    KeyPair m_key;
    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<QTemporaryDir> m_install;
    std::unique_ptr<LocalHttpServer> m_server;
    QByteArray m_oldProgram;
    QByteArray m_newProgram;
    QByteArray m_newTranslation;
    // Programs passed to the upgrader's Restart callback instead of actually restarting.
    QStringList m_restarts;
};

// Runs before every test function and every data row, so each starts with new served and install
// directories, a new server and new random release bytes.
void TestUpdate::init() {
    QVERIFY(sodium_init() >= 0);
    m_root = std::make_unique<QTemporaryDir>();
    m_install = std::make_unique<QTemporaryDir>();
    m_server = std::make_unique<LocalHttpServer>(m_root->path());
    m_restarts.clear();
    m_oldProgram = "old client";
    // Large enough to arrive in several pieces.
    m_newProgram = randomBytes(300 * 1024);
    m_newTranslation = randomBytes(4096);
    const QString program = m_install->filePath(Program);
    writeFile(program, m_oldProgram);
    // The owner execute bit is set so that checkAndUpgrade can verify it is still there after the
    // program is replaced or kept.
    QFile::setPermissions(program, QFile::permissions(program) | QFile::ExeOwner);
}

// Dropping the server closes its listener. The temporary directories remain until the next init
// replaces them.
void TestUpdate::cleanup() {
    m_server.reset();
}

// The descriptor always lists the hash and size of the intact translation, so each Second variant
// except Intact and TargetIsDirectory leaves the served bytes unlike that entry.
void TestUpdate::publish(int version, Signing signing, Second second) {
    const QString files = m_root->filePath(QStringLiteral("files/"));
    writeFile(files + Program, m_newProgram);
    QByteArray served = m_newTranslation;
    if (second == WrongBytes)
        served[100] = static_cast<char>(served[100] ^ 1);
    if (second == LongerThanListed)
        served += "tail";
    if (second != Absent)
        writeFile(files + Translation, served);
    // With 4096 served bytes the server sends 2048 and announces 4096.
    if (second == CutShort)
        m_server->cutAfter(QStringLiteral("files/") + Translation, served.size() / 2);
    // A directory occupies the target path, so replacing the translation fails after the program
    // file has already been handled.
    if (second == TargetIsDirectory)
        QDir().mkpath(m_install->filePath(Translation));

    const QJsonObject descriptor{
        {QStringLiteral("version"), version},
        {QStringLiteral("message"), Message},
        {QStringLiteral("files"),
         QJsonArray{fileEntry(Program, m_newProgram), fileEntry(Translation, m_newTranslation)}}};
    QByteArray json = QJsonDocument(descriptor).toJson();
    // OtherKey signs with a freshly made pair whose public key the upgrader does not know.
    const QByteArray signature = signing == OtherKey ? KeyPair().sign(json) : m_key.sign(json);
    if (signing == AlteredAfterSigning)
        json.replace("\"version\": 2", "\"version\": 3");
    // NoDescriptor still writes the signature file, and NoSignature still writes the descriptor,
    // so each case lacks exactly one of the two.
    if (signing != NoDescriptor)
        writeFile(m_root->filePath(QStringLiteral("update.json")), json);
    if (signing != NoSignature)
        writeFile(m_root->filePath(QStringLiteral("update.json.sig")), signature);
}

// Restart only records its argument, and PasswordRequest cancels by default; passwordRequest
// replaces it.
std::unique_ptr<AutoUpgrader> TestUpdate::makeUpgrader() {
    auto upgrader = std::make_unique<AutoUpgrader>();
    upgrader->InfoFileURL = m_server->url(QStringLiteral("update.json"));
    upgrader->PublicKey = m_key.publicKey;
    upgrader->InstallDirectory = m_install->path();
    upgrader->Restart = [this](const QString& program) { m_restarts << program; };
    upgrader->PasswordRequest = [](const QString&) {
        return std::optional<AutoUpgrader::Credentials>();
    };
    return upgrader;
}

// Waits up to 20 seconds for exactly one finished signal, after which the upgrader must report
// itself idle.
void TestUpdate::runCheck(AutoUpgrader& upgrader) {
    QSignalSpy finished(&upgrader, &AutoUpgrader::finished);
    upgrader.CheckUpdate();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
    QVERIFY(!upgrader.busy());
}

// Each row supplies only the "files" array; firstUrl is the URL the first entry must resolve to.
void TestUpdate::descriptorParsing_data() {
    QTest::addColumn<QByteArray>("files");
    QTest::addColumn<QString>("firstUrl"); // empty when the descriptor must be refused

    // Sixty-four characters form a well-formed SHA-256 hex string, so only the property named by
    // each row can cause a refusal.
    const QByteArray sha(64, 'a');
    auto entry = [&](const QByteArray& name, const QByteArray& extra = {}) -> QByteArray {
        return "{\"name\":\"" + name + "\",\"size\":3,\"sha256\":\"" + sha + "\"" + extra + "}";
    };
    auto list = [](const QByteArrayList& entries) -> QByteArray {
        return '[' + entries.join(',') + ']';
    };
    QTest::newRow("relative name")
        << list({entry("lang/ENU.qm")}) << QStringLiteral("http://u.test/client/lang/ENU.qm");
    QTest::newRow("absolute URL") << list({entry("a", ",\"url\":\"https://c.test/a\"")})
                                  << QStringLiteral("https://c.test/a");
    QTest::newRow("parent step") << list({entry("../QuellitApp")}) << QString();
    QTest::newRow("absolute name") << list({entry("/usr/bin/x")}) << QString();
    QTest::newRow("empty step") << list({entry("lang//x")}) << QString();
    QTest::newRow("repeated name") << list({entry("a"), entry("a")}) << QString();
    QTest::newRow("local file URL")
        << list({entry("a", ",\"url\":\"file:///etc/passwd\"")}) << QString();
    // "abc" is three hex characters, too short for a SHA-256.
    QTest::newRow("short hash") << QByteArray("[{\"name\":\"a\",\"size\":3,\"sha256\":\"abc\"}]")
                                << QString();
    QTest::newRow("negative size")
        << QByteArray("[{\"name\":\"a\",\"size\":-1,\"sha256\":\"" + sha + "\"}]") << QString();
    QTest::newRow("no files") << QByteArray("[]") << QString();
}

void TestUpdate::descriptorParsing() {
    QFETCH(QByteArray, files);
    QFETCH(QString, firstUrl);
    const auto parsed = quellit::UpdateDescriptor::parse(
        QByteArray("{\"version\":2,\"message\":\"m\",\"files\":" + files + '}'),
        QUrl(QStringLiteral("http://u.test/client/update.json")));
    // A refused descriptor yields no value at all, so the first entry is only inspected when
    // parsing succeeded.
    QCOMPARE(parsed.has_value(), !firstUrl.isEmpty());
    if (parsed)
        QCOMPARE(parsed->files.first().url.toString(), firstUrl);
}

void TestUpdate::checkAndUpgrade_data() {
    QTest::addColumn<int>("version");
    QTest::addColumn<Signing>("signing");
    QTest::addColumn<Second>("second");
    QTest::addColumn<bool>("consent");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<QString>("report"); // part of the one message after the question
    QTest::addColumn<bool>("installed");

    // The installed client counts as version 1 (see makeUpgrader's defaults and the same-version
    // row), so version 2 is newer.
    QTest::newRow("newer version, consent") << 2 << Signed << Intact << true << true << "" << true;
    QTest::newRow("newer version, declined")
        << 2 << Signed << Intact << false << true << "" << false;
    QTest::newRow("same version") << 1 << Signed << Intact << true << false << "" << false;
    QTest::newRow("altered after signing")
        << 2 << AlteredAfterSigning << Intact << true << false << "" << false;
    QTest::newRow("signed with another key")
        << 2 << OtherKey << Intact << true << false << "" << false;
    QTest::newRow("no signature") << 2 << NoSignature << Intact << true << false << "" << false;
    QTest::newRow("no descriptor") << 2 << NoDescriptor << Intact << true << false << "" << false;
    QTest::newRow("wrong hash") << 2 << Signed << WrongBytes << true << true
                                << "更新文件 lang/1033/ENU.qm 缺失或已损坏" << false;
    QTest::newRow("longer than listed") << 2 << Signed << LongerThanListed << true << true
                                        << "更新文件 lang/1033/ENU.qm 缺失或已损坏" << false;
    QTest::newRow("file missing") << 2 << Signed << Absent << true << true
                                  << "更新文件 lang/1033/ENU.qm 缺失或已损坏" << false;
    QTest::newRow("connection lost") << 2 << Signed << CutShort << true << true
                                     << "下载更新文件 lang/1033/ENU.qm 时连接中断" << false;
    QTest::newRow("replacement fails, first file put back")
        << 2 << Signed << TargetIsDirectory << true << true << "无法安装更新文件 lang/1033/ENU.qm"
        << false;
}

void TestUpdate::checkAndUpgrade() {
    QFETCH(int, version);
    QFETCH(Signing, signing);
    QFETCH(Second, second);
    QFETCH(bool, consent);
    QFETCH(bool, asked);
    QFETCH(QString, report);
    QFETCH(bool, installed);

    publish(version, signing, second);
    MessageRecorder messages;
    // The queued answer is the operator's reply to the update question.
    messages.queueAnswer(consent ? QMessageBox::Yes : QMessageBox::No);
    auto upgrader = makeUpgrader();
    runCheck(*upgrader);

    if (asked) {
        QCOMPARE(messages.messages().value(0).buttons, QMessageBox::Yes | QMessageBox::No);
        QVERIFY2(messages.texts().value(0).contains(Message),
                 qPrintable(messages.texts().value(0)));
    }
    // The question counts once when asked and the failure report once when present; for "wrong
    // hash" that is 1 + 1 = 2 messages.
    QCOMPARE(messages.messages().size(), int(asked) + int(!report.isEmpty()));
    if (!report.isEmpty())
        QVERIFY2(messages.texts().constLast().contains(report),
                 qPrintable(messages.texts().constLast()));

    const QString program = m_install->filePath(Program);
    QCOMPARE(readFile(program), installed ? m_newProgram : m_oldProgram);
    // The execute bit must survive both replacement and restoration.
    QVERIFY(QFile::permissions(program).testFlag(QFile::ExeOwner));
    // The directory created by publish exists whatever the outcome, so its existence says nothing
    // here.
    if (second != TargetIsDirectory)
        QCOMPARE(QFileInfo::exists(m_install->filePath(Translation)), installed);
    if (installed)
        QCOMPARE(readFile(m_install->filePath(Translation)), m_newTranslation);
    // No staged or kept hidden copy may remain, whether the install succeeded or was rolled back.
    QCOMPARE(leftovers(m_install->path()), QStringList());
    // The restart target is the install directory joined with the running executable's file name,
    // not the name listed in the descriptor.
    QCOMPARE(m_restarts.size(), int(installed));
    if (installed) {
        QCOMPARE(
            m_restarts.first(),
            m_install->filePath(QFileInfo(QCoreApplication::applicationFilePath()).fileName()));
    }
}

void TestUpdate::unreachableLocationShowsNothing() {
    // Listening and then closing yields a local port where nothing listens, so the connection is
    // refused.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();

    MessageRecorder messages;
    auto upgrader = makeUpgrader();
    upgrader->InfoFileURL = QUrl(QStringLiteral("http://127.0.0.1:%1/update.json").arg(port));
    runCheck(*upgrader);
    QCOMPARE(messages.texts(), QStringList());
}

void TestUpdate::callWhileBusyDoesNothing() {
    publish(2);
    MessageRecorder messages;
    // Declining keeps the run to a single question and no download.
    messages.queueAnswer(QMessageBox::No);
    auto upgrader = makeUpgrader();
    QSignalSpy finished(upgrader.get(), &AutoUpgrader::finished);
    upgrader->CheckUpdate();
    QVERIFY(upgrader->busy());
    // The second call comes while the first is still busy and must neither start a request nor
    // emit finished.
    upgrader->CheckUpdate();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
    // The extra wait gives a stray second finished signal time to appear before the count is
    // checked.
    QTest::qWait(200);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(messages.messages().size(), 1);
    QCOMPARE(m_server->hits(QStringLiteral("update.json")), 1);

    // Once finished, the next call checks again.
    runCheck(*upgrader);
    QCOMPARE(m_server->hits(QStringLiteral("update.json")), 2);
}

void TestUpdate::destroyedWhileBusyIsQuiet() {
    // The operator may quit while a slow check or download still runs.
    publish(2);
    MessageRecorder messages;
    auto upgrader = makeUpgrader();
    upgrader->CheckUpdate();
    // The upgrader is destroyed while its worker is still running; within 300 ms nothing may be
    // shown and the old program must be left in place.
    upgrader.reset();
    QTest::qWait(300);
    QCOMPARE(messages.texts(), QStringList());
    QCOMPARE(readFile(m_install->filePath(Program)), m_oldProgram);
}

void TestUpdate::passwordRequest_data() {
    // Each entry is "user:password", split at the colon; once the list runs out, the callback
    // cancels.
    QTest::addColumn<QStringList>("typed"); // user and password per prompt; empty: cancel
    QTest::addColumn<int>("prompts");
    QTest::addColumn<bool>("installed");

    QTest::newRow("right password") << QStringList{QStringLiteral("op:secret")} << 1 << true;
    QTest::newRow("wrong, then right")
        << QStringList{QStringLiteral("op:guess"), QStringLiteral("op:secret")} << 2 << true;
    QTest::newRow("cancelled") << QStringList() << 1 << false;
    QTest::newRow("always wrong gives up")
        << QStringList(10, QStringLiteral("op:guess")) << 3 << false;
}

void TestUpdate::passwordRequest() {
    QFETCH(QStringList, typed);
    QFETCH(int, prompts);
    QFETCH(bool, installed);

    publish(2);
    m_server->requireLogin(QStringLiteral("op"), QStringLiteral("secret"));
    MessageRecorder messages;
    auto upgrader = makeUpgrader();
    QStringList realms;
    upgrader->PasswordRequest = [&](const QString& realm) {
        realms << realm;
        // The prompt after the last typed entry returns no credentials, which stands for the
        // operator cancelling.
        if (realms.size() > typed.size())
            return std::optional<AutoUpgrader::Credentials>();
        const auto parts = typed.at(realms.size() - 1).split(u':');
        return std::optional(AutoUpgrader::Credentials{parts.at(0), parts.at(1)});
    };
    runCheck(*upgrader);

    // Every prompt must carry the realm sent by the server in WWW-Authenticate.
    QCOMPARE(realms, QStringList(prompts, QStringLiteral("updates")));
    // When no password is accepted, the refused download shows nothing at all.
    QCOMPARE(messages.messages().size(), int(installed));
    QCOMPARE(readFile(m_install->filePath(Program)), installed ? m_newProgram : m_oldProgram);
}

void TestUpdate::signingToolMakesAcceptedRelease() {
    const QString tool = qEnvironmentVariable("QUELLIT_SOURCE_DIR") + u"/scripts/sign-update";
    // Keys are made with the openssl command line, so the test is skipped where it is absent.
    if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
        QSKIP("openssl is not installed");
    QTemporaryDir keys;
    const QString key = keys.filePath(QStringLiteral("release.pem"));
    QCOMPARE(QProcess::execute(QStringLiteral("openssl"),
                               {QStringLiteral("genpkey"), QStringLiteral("-algorithm"),
                                QStringLiteral("ed25519"), QStringLiteral("-out"), key}),
             0);
    QProcess pub;
    pub.start(QStringLiteral("openssl"),
              {QStringLiteral("pkey"), QStringLiteral("-in"), key, QStringLiteral("-pubout"),
               QStringLiteral("-outform"), QStringLiteral("DER")});
    QVERIFY(pub.waitForFinished());
    // A DER SubjectPublicKeyInfo for Ed25519 ends with the 32 raw key bytes, which is the form
    // libsodium expects.
    const QByteArray publicKey = pub.readAllStandardOutput().right(crypto_sign_PUBLICKEYBYTES);

    const QString release = m_root->path();
    writeFile(release + u'/' + Program, m_newProgram);
    writeFile(release + u'/' + Translation, m_newTranslation);
    QProcess sign;
    // The script runs inside the release directory, so the bare file names given last name files
    // there.
    sign.setWorkingDirectory(release);
    sign.start(tool, {QStringLiteral("--key"), key, QStringLiteral("--version"),
                      QStringLiteral("2"), QStringLiteral("--message"), Message,
                      QStringLiteral("--out"), release, Program, Translation});
    QVERIFY(sign.waitForFinished());
    QVERIFY2(sign.exitCode() == 0, sign.readAllStandardError().constData());

    MessageRecorder messages;
    messages.queueAnswer(QMessageBox::Yes);
    auto upgrader = makeUpgrader();
    upgrader->PublicKey = publicKey;
    runCheck(*upgrader);
    QVERIFY2(messages.texts().value(0).contains(Message), qPrintable(messages.texts().join(u'|')));
    QCOMPARE(readFile(m_install->filePath(Program)), m_newProgram);
    QCOMPARE(readFile(m_install->filePath(Translation)), m_newTranslation);
}

void TestUpdate::restartStartsNewClientAfterOldEnds() {
    // The "new client" notes whether the old one (the probe) was still alive when it started.
    const QString marker = m_install->filePath(QStringLiteral("started"));
    const QString client = m_install->filePath(Program);
    // The probe exports its own PID in QUELLIT_PROBE_PID, and the script inherits it; kill -0
    // tests whether the probe still exists.
    writeFile(client, "#!/bin/sh\nif kill -0 \"$QUELLIT_PROBE_PID\" 2>/dev/null; then s=early; "
                      "else s=after-exit; fi\necho $s > \"$(dirname \"$0\")/started\"\n");
    QFile::setPermissions(client, QFile::permissions(client) | QFile::ExeOwner);

    QProcess probe;
    // The probe hands over to the script and lingers 300 ms after its event loop ends, so a launch
    // that comes too early would write "early".
    probe.start(QCoreApplication::applicationDirPath() + u"/update_restart_probe", {client});
    QVERIFY(probe.waitForFinished(10000));
    QCOMPARE(probe.exitCode(), 0);
    // The new client may start only after the probe has exited, so the marker is polled for rather
    // than read at once.
    QTRY_VERIFY_WITH_TIMEOUT(!readFile(marker).isEmpty(), 10000);
    QCOMPARE(readFile(marker).trimmed(), QByteArray("after-exit"));
}

QTEST_MAIN(TestUpdate)
#include "tst_update.moc"
