/*
 * Tests the LanguageManager by switching its current index and checking the texts that probe forms
 * show. init gives each test a fresh manager whose base directory is PROBE_LANG_DIR, and cleanup
 * destroys it. A probe form sets its texts once in its constructor and again on every
 * LanguageChange event, so forms that are shown, hidden or built after a switch must all end up
 * with the same texts. Other tests cover a base directory without the language file and the
 * default file paths beside the executable.
 */
#include "platform/core/LanguageManager.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using quellit::LanguageManager;

// A form the way the client's forms are built: texts set in one place, again on LanguageChange.
class TProbeForm final : public QWidget {
    Q_OBJECT
  public:
    // btn1 is created in the initializer list with the form as parent, so it exists before
    // retranslate sets its text in the constructor body.
    TProbeForm() : btn1(new QPushButton(this)) {
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(btn1);
        retranslate();
    }
    QPushButton* btn1;

  protected:
    // The base class handles the event first. Only LanguageChange re-runs retranslate, which is
    // the only place the texts are set.
    void changeEvent(QEvent* event) override {
        QWidget::changeEvent(event);
        if (event->type() == QEvent::LanguageChange)
            retranslate();
    }

  private:
    void retranslate() {
        setWindowTitle(tr("服务器设置"));
        btn1->setText(tr("保存"));
    }
};

class TestLanguage final : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void switchingRetranslatesOpenForms_data();
    void switchingRetranslatesOpenForms();
    void missingLanguageFileKeepsChinese();
    void languageFilesBesideTheExecutable();

  private:
    std::unique_ptr<LanguageManager> m_lm;
};

void TestLanguage::init() {
    m_lm = std::make_unique<LanguageManager>();
    // Every test starts from the fixture directory. missingLanguageFileKeepsChinese points it
    // elsewhere and then back, and the next test gets a new manager anyway.
    m_lm->setBaseDirectory(QStringLiteral(PROBE_LANG_DIR));
}

void TestLanguage::cleanup() {
    m_lm.reset();
}

void TestLanguage::switchingRetranslatesOpenForms_data() {
    QTest::addColumn<QList<int>>("indexes");
    QTest::addColumn<int>("expectedIndex");
    QTest::addColumn<bool>("english");

    // Each row gives the indexes passed in turn to setCurrentIndex, the index expected afterwards,
    // and whether the English texts are expected. An index other than 0 or 1 still makes
    // setCurrentIndex return true but keeps the current language: {1, 0, 7} ends at 0 in Chinese.
    QTest::newRow("starts Chinese") << QList<int>{} << 0 << false;
    QTest::newRow("to English") << QList<int>{1} << 1 << true;
    QTest::newRow("English and back") << QList<int>{1, 0} << 0 << false;
    QTest::newRow("back and forth twice") << QList<int>{1, 0, 1} << 1 << true;
    QTest::newRow("English twice") << QList<int>{1, 1} << 1 << true;
    QTest::newRow("unknown index ignored in English") << QList<int>{1, 2} << 1 << true;
    QTest::newRow("negative index ignored") << QList<int>{-1} << 0 << false;
    QTest::newRow("unknown index ignored in Chinese") << QList<int>{1, 0, 7} << 0 << false;
}

void TestLanguage::switchingRetranslatesOpenForms() {
    QFETCH(QList<int>, indexes);
    QFETCH(int, expectedIndex);
    QFETCH(bool, english);

    TProbeForm shown;
    shown.show();
    TProbeForm hidden;
    for (const int index : indexes)
        QVERIFY(m_lm->setCurrentIndex(index));
    // This form is built after the switches, so its constructor's retranslate must already use the
    // current language, with no LanguageChange event of its own.
    TProbeForm later; // created after the switch

    QCOMPARE(m_lm->currentIndex(), expectedIndex);
    for (TProbeForm* form : {&shown, &hidden, &later}) {
        QCOMPARE(form->windowTitle(),
                 english ? QStringLiteral("Server settings") : QStringLiteral("服务器设置"));
        QCOMPARE(form->btn1->text(), english ? QStringLiteral("Save") : QStringLiteral("保存"));
    }
}

void TestLanguage::missingLanguageFileKeepsChinese() {
    QTemporaryDir empty;
    m_lm->setBaseDirectory(empty.path());
    TProbeForm form;
    // With no file in the base directory, setCurrentIndex(1) returns false and the open form stays
    // in Chinese.
    QVERIFY(!m_lm->setCurrentIndex(1));
    QCOMPARE(form.windowTitle(), QStringLiteral("服务器设置"));
    // Once the file is there, asking again loads it.
    m_lm->setBaseDirectory(QStringLiteral(PROBE_LANG_DIR));
    QVERIFY(m_lm->setCurrentIndex(1));
    QCOMPARE(form.windowTitle(), QStringLiteral("Server settings"));
}

void TestLanguage::languageFilesBesideTheExecutable() {
    LanguageManager lm;
    const QString base = QCoreApplication::applicationDirPath();
    // Without setBaseDirectory, paths lie under applicationDirPath: lang/2052/CHS.qm for index 0
    // and lang/1033/ENU.qm for index 1.
    QCOMPARE(lm.languageFilePath(0), base + QStringLiteral("/lang/2052/CHS.qm"));
    QCOMPARE(lm.languageFilePath(1), base + QStringLiteral("/lang/1033/ENU.qm"));
}

QTEST_MAIN(TestLanguage)
#include "tst_language.moc"
