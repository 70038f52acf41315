#include "platform/browser/EmbeddedBrowser.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLibraryInfo>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineSettings>

#include <unistd.h>

namespace quellit {

namespace {

// Qt WebEngine's own switches, which the operator sets to run the browser without a sandbox.
bool sandboxSwitchedOff() {
    const QByteArray disable = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    if (!disable.isEmpty() && disable != "0")
        return true;
    return qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").contains("--no-sandbox");
}

bool helperProcessPresent() {
    if (!qEnvironmentVariableIsEmpty("QTWEBENGINE_PROCESS_PATH"))
        return true; // Qt's own override: trust the operator
    const QString name = QStringLiteral("QtWebEngineProcess");
    const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(name);
    const QString installed =
        QDir(QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath)).filePath(name);
    return QFileInfo(beside).isExecutable() || QFileInfo(installed).isExecutable();
}

} // namespace

EmbeddedBrowser::Problem EmbeddedBrowser::startProblem() {
    if (::geteuid() == 0 && !sandboxSwitchedOff())
        return Problem::RootWithoutSandbox;
    if (!helperProcessPresent())
        return Problem::NoHelperProcess;
    return Problem::None;
}

QString EmbeddedBrowser::problemText(Problem problem) {
    switch (problem) {
    case Problem::None:
        break;
    case Problem::RootWithoutSandbox:
        return tr("地图无法显示：客户端以 root 身份运行，而浏览器组件在 root 下不能启用沙箱。"
                  "请用普通帐号运行客户端，或设置 QTWEBENGINE_DISABLE_SANDBOX=1 后重新启动。");
    case Problem::NoHelperProcess:
        return tr("地图无法显示：找不到浏览器组件的进程 QtWebEngineProcess，请检查 Qt WebEngine "
                  "的安装。");
    case Problem::Ended:
        return tr("地图无法显示：浏览器组件意外结束。关闭此标签页后重新打开可再试一次。");
    }
    return {};
}

EmbeddedBrowser::EmbeddedBrowser(QWidget* parent) : QWebEngineView(parent) {
    // The local page loads the map script from the network; that remote script then runs with
    // a local origin, so it gets no reach into other local files.
    settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    // Reload, back and view-source have no meaning for a page the client drives.
    setContextMenuPolicy(Qt::NoContextMenu);
    connect(this, &QWebEngineView::loadStarted, this, [this] { m_loaded = false; });
    connect(this, &QWebEngineView::loadFinished, this, [this](bool ok) {
        m_loaded = ok;
        emit pageLoadFinished(ok);
    });
    connect(page(), &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status) {
                if (status == QWebEnginePage::NormalTerminationStatus)
                    return;
                m_loaded = false;
                emit browserEnded();
            });
}

EmbeddedBrowser::~EmbeddedBrowser() {
    // The page answers pending scripts with empty values as it dies; nobody is waiting by then.
    *m_alive = false;
}

void EmbeddedBrowser::navigateToFile(const QString& path) {
    m_loaded = false;
    // Chromium types a file by its extension and would show an unknown one as plain text: the
    // file's bytes go in as HTML, at the file's own address.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        load(QUrl::fromLocalFile(path)); // the browser's own error page says what is missing
        return;
    }
    setContent(file.readAll(), QStringLiteral("text/html;charset=utf-8"),
               QUrl::fromLocalFile(path));
}

QString EmbeddedBrowser::scriptLiteral(const QString& text) {
    QByteArray json = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    json = json.mid(1, json.size() - 2);
    // Valid JSON, but "</" could end an inline script and U+2028/9 end lines in older engines.
    json.replace("</", "<\\/");
    json.replace("\xE2\x80\xA8", "\\u2028");
    json.replace("\xE2\x80\xA9", "\\u2029");
    return QString::fromUtf8(json);
}

void EmbeddedBrowser::evaluate(const QString& script, std::function<void(const QVariant&)> done) {
    page()->runJavaScript(script, [alive = m_alive, done = std::move(done)](const QVariant& value) {
        if (*alive)
            done(value);
    });
}

void EmbeddedBrowser::callFunction(const QString& name, const QStringList& args, Done done) {
    QStringList literals;
    literals.reserve(args.size());
    for (const QString& arg : args)
        literals << scriptLiteral(arg);
    const QString fn = scriptLiteral(name);
    // The wrapper answers a text in every case: an invalid value then means the page went away.
    const QString script =
        QStringLiteral("(function () { var f = window[") % fn %
        QStringLiteral("]; if (typeof f !== \"function\") return \"ReferenceError: \" + ") % fn %
        QStringLiteral(" + \" is not defined\"; try { f(") % literals.join(QLatin1Char(',')) %
        QStringLiteral("); return \"\"; } catch (e) { return String(e); } })()");
    evaluate(script, [done = std::move(done)](const QVariant& value) {
        if (value.typeId() == QMetaType::QString)
            done(value.toString());
        else
            done(tr("页面没有响应脚本调用。"));
    });
}

} // namespace quellit
