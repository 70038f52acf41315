/*
 * Hosts the device map. Creation copies the map page from a resource into a file beside the
 * executable, and the embedded browser starts only when the view is first shown. After each page
 * load, a script probe records whether the map API exists. The button then queues a centre call
 * and one marker call per device, sent one at a time. A browser that cannot start or that ends is
 * replaced for good by a plain notice, closing releases the browser without making another, and
 * destruction removes the page file.
 */
#include "views/BaiduUnit.h"

#include "platform/browser/EmbeddedBrowser.h"
#include "platform/core/Error.h"
#include "platform/widgets/MessageSeam.h"
#include "session/SharedObjects.h"
#include "ui_BaiduUnit.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSaveFile>

#include <algorithm>

namespace {

// Height of the button strip along the bottom: the notice stops above it, while the browser runs
// underneath.
constexpr int ButtonHeight = 34;

// QSaveFile commits the page only when the whole write succeeds; any failure to read the resource
// or write the file throws an Error naming the reason.
void writePage(const QString& path) {
    QFile resource(QStringLiteral(":/BAIDUMAP/BAIDUMAP"));
    if (!resource.open(QIODevice::ReadOnly))
        throw quellit::Error(
            TBaiduForm::tr("地图页面资源无法读取：%1").arg(resource.errorString()));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(resource.readAll()) < 0 || !file.commit())
        throw quellit::Error(TBaiduForm::tr("无法写入地图页面文件 %1：%2")
                                 .arg(QDir::toNativeSeparators(path), file.errorString()));
}

} // namespace

TBaiduForm::TBaiduForm(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::TBaiduForm>()) {
    ui->setupUi(this);
    FormCreate();
}

TBaiduForm::~TBaiduForm() {
    // Before the members the browser's callbacks use.
    delete wb1;
    // The page file is removed only after the browser that may have it open is gone.
    FormDestroy();
}

QString TBaiduForm::pageFilePath() {
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("BaiDuMap.sys"));
}

void TBaiduForm::FormCreate() {
    connect(ui->btn1, &QPushButton::clicked, this, &TBaiduForm::btn1Click);
    // If the write throws, m_pageWritten stays false, and a browser made later is shown without
    // navigating anywhere.
    quellit::guarded([this] {
        writePage(pageFilePath());
        m_pageWritten = true;
    });
    ApplyStoredLanguage();
    retranslate();
}

void TBaiduForm::FormClose() {
    // With the queue empty and wb1 null, any call still in flight finds no browser and stops;
    // m_released keeps showEvent from building a new one.
    m_calls.clear();
    m_calling = false;
    m_mapApi = MapApi::Unknown;
    m_released = true;
    if (wb1) {
        // Later: this may run inside one of the browser's own callbacks.
        wb1->disconnect(this);
        wb1->hide();
        wb1->deleteLater();
        wb1 = nullptr;
    }
}

void TBaiduForm::FormDestroy() {
    // Gone already is as good as deleted.
    QFile::remove(pageFilePath());
}

QString TBaiduForm::browserNotice() const {
    // Empty unless a notice exists and is visible.
    return m_notice && !m_notice->isHidden() ? m_notice->text() : QString();
}

void TBaiduForm::browserFailed(int problem) {
    m_browserProblem = problem;
    // Once failed, the view stays a notice: showing it again must not start another browser.
    FormClose();
    if (!m_notice) {
        m_notice = new QLabel(this);
        m_notice->setObjectName(QStringLiteral("browserNotice"));
        m_notice->setAlignment(Qt::AlignCenter);
        m_notice->setWordWrap(true);
        m_notice->setMargin(24);
        m_notice->setTextFormat(Qt::PlainText);
    }
    retranslate();
    // The notice leaves the bottom ButtonHeight pixels free for the button; std::max keeps a view
    // shorter than the button from getting a negative height.
    m_notice->setGeometry(0, 0, width(), std::max(0, height() - ButtonHeight));
    m_notice->show();
}

void TBaiduForm::createBrowser() {
    using Problem = quellit::EmbeddedBrowser::Problem;
    // A browser that cannot start would take the whole client down with it.
    if (const Problem problem = quellit::EmbeddedBrowser::startProblem();
        problem != Problem::None) {
        browserFailed(int(problem));
        return;
    }
    // Chromium starts with the first browser: only a view that is shown pays for it, never the
    // hidden instance that start-up creates.
    wb1 = new quellit::EmbeddedBrowser(this);
    wb1->setObjectName(QStringLiteral("wb1"));
    // The browser covers the whole view, so the button has to be raised above it to stay
    // clickable.
    wb1->setGeometry(rect());
    wb1->show();
    ui->btn1->raise();
    connect(wb1, &quellit::EmbeddedBrowser::pageLoadFinished, this, &TBaiduForm::pageLoadFinished);
    connect(wb1, &quellit::EmbeddedBrowser::browserEnded, this,
            [this] { browserFailed(int(Problem::Ended)); });
    retranslate();
    if (m_pageWritten)
        wb1->navigateToFile(pageFilePath());
}

void TBaiduForm::pageLoadFinished(bool ok) {
    // Every finished load resets the API state, so the button refuses until the probe answers; a
    // failed load leaves it Unknown.
    m_mapApi = MapApi::Unknown;
    if (!ok)
        return;
    wb1->evaluate(
        QStringLiteral("typeof BMap !== \"undefined\" && typeof BMap.Map === \"function\""),
        [this](const QVariant& loaded) {
            // The answer can arrive after FormClose has released the browser.
            if (!wb1)
                return;
            m_mapApi = loaded.toBool() ? MapApi::Loaded : MapApi::Missing;
            if (m_mapApi == MapApi::Missing)
                showOfflineNotice();
        });
}

void TBaiduForm::showOfflineNotice() {
    if (!wb1)
        return;
    // Without the map script the page is an empty area: say why, in the operator's language.
    const QString text =
        tr("在线地图无法加载，请检查本机能否访问互联网。设备位置需要在线地图才能显示。");
    // The script makes the box once, found again by its id, and later only replaces its text, so
    // running it again after a language change does not stack boxes; the text goes in through
    // scriptLiteral, not pasted into the source.
    wb1->evaluate(
        QStringLiteral(
            "(function (text) {"
            " var box = document.getElementById(\"offline-notice\");"
            " if (!box) {"
            "  box = document.createElement(\"div\"); box.id = \"offline-notice\";"
            "  box.setAttribute(\"role\", \"alert\");"
            "  box.style.cssText = \"position:fixed;left:0;top:0;right:0;bottom:0;display:flex;"
            "align-items:center;justify-content:center;box-sizing:border-box;padding:0 48px 34px;"
            "background:#1e2530;color:#d8dee6;font:16px/1.6 '微软雅黑',sans-serif;"
            "text-align:center;\";"
            "  document.body.appendChild(box);"
            " }"
            " box.textContent = text;"
            "})(") %
            quellit::EmbeddedBrowser::scriptLiteral(text) % QStringLiteral(")"),
        [](const QVariant&) {});
}

void TBaiduForm::btn1Click() {
    quellit::guarded([this] {
        // Refusals come in this order: a browser problem, then a page not loaded or a probe not
        // yet answered, then a missing map API.
        if (m_browserProblem != 0)
            throw quellit::Error(quellit::EmbeddedBrowser::problemText(
                quellit::EmbeddedBrowser::Problem(m_browserProblem)));
        if (!wb1 || !wb1->pageLoaded() || m_mapApi == MapApi::Unknown)
            throw quellit::Error(tr("地图页面尚未加载完成，请稍后再试。"));
        if (m_mapApi == MapApi::Missing)
            throw quellit::Error(tr("在线地图接口未能加载，无法标注设备位置。请检查网络连接。"));
        // Each click queues the centre and one marker per device in Sb_List, so three devices give
        // four calls; during a running sequence they join the end of the queue.
        m_calls.push_back({QStringLiteral("setcenter"), {Cur_City}});
        for (const Tsb& sb : Sb_List)
            m_calls.push_back(
                {QStringLiteral("biaozhu"),
                 {sb.p_x, sb.p_y, sb.Sb_Address, sb.Sb_Class_Name, sb.Sb_Name, sb.Zxlj, sb.Fxlj}});
        if (!m_calling)
            runNextCall();
    });
}

void TBaiduForm::runNextCall() {
    // An empty queue or a released browser ends the sequence and clears m_calling, so the next
    // click starts sending again.
    if (m_calls.empty() || !wb1) {
        m_calling = false;
        return;
    }
    m_calling = true;
    Call call = std::move(m_calls.front());
    m_calls.pop_front();
    // The next call goes out only once this one has returned, as with a synchronous call.
    wb1->callFunction(call.function, call.args, [this](const QString& error) {
        if (!wb1) // closed meanwhile
            return;
        if (error.isEmpty()) {
            runNextCall();
            return;
        }
        // A failed call drops the rest of the queue before the error is shown.
        m_calls.clear();
        m_calling = false;
        quellit::guarded([&] { throw quellit::Error(tr("地图脚本调用失败：%1").arg(error)); });
    });
}

void TBaiduForm::retranslate() {
    ui->retranslateUi(this);
    if (m_notice)
        m_notice->setText(quellit::EmbeddedBrowser::problemText(
            quellit::EmbeddedBrowser::Problem(m_browserProblem)));
    if (wb1)
        wb1->setAccessibleName(tr("地图"));
    // Running the offline notice again replaces its text with the one in the new language.
    if (wb1 && m_mapApi == MapApi::Missing)
        showOfflineNotice();
}

void TBaiduForm::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}

void TBaiduForm::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The button lies over the browser's bottom edge, as wide as the view.
    if (wb1)
        wb1->setGeometry(rect());
    if (m_notice)
        m_notice->setGeometry(0, 0, width(), std::max(0, height() - ButtonHeight));
    // On a view 600 pixels high, the button spans y 566 to 600 and the notice y 0 to 566.
    ui->btn1->setGeometry(0, height() - ButtonHeight, width(), ButtonHeight);
}

void TBaiduForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A browser is made on the first show only; after a close or a failure, m_released prevents
    // another.
    if (!wb1 && !m_released)
        createBrowser();
}

void TBaiduForm::closeEvent(QCloseEvent* event) {
    FormClose();
    QWidget::closeEvent(event);
}
