#include "app/Startup.h"

#include "app/CMainUnit.h"
#include "dialogs/AboutUnit.h"
#include "dialogs/Edit_Pass_Unit.h"
#include "dialogs/LoginUnit.h"
#include "dialogs/ServerSetUnit.h"
#include "platform/core/SingleInstance.h"
#include "platform/widgets/MessageSeam.h"
#include "platform/widgets/Style.h"
#include "views/All_BaobiaoUnit.h"
#include "views/All_Data_Unit.h"
#include "views/BaiduUnit.h"
#include "views/BaobiaoUnit.h"
#include "views/BaojUnit.h"
#include "views/Data_Lj_Unit.h"
#include "views/QxUnit.h"
#include "views/Sb_Data_Unit.h"

#include <QApplication>
#include <QCoreApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QTranslator>

namespace {
std::vector<std::unique_ptr<QWidget>> g_forms;
}

const std::vector<std::unique_ptr<QWidget>>& StartupForms() {
    return g_forms;
}

void DestroyStartupQxForm() {
    for (auto& form : g_forms) {
        if (qobject_cast<TQx_Form*>(form.get()))
            form.reset();
    }
}

void ReleaseStartupForms() {
    // Views and dialogs die before the main window that they reach.
    while (!g_forms.empty())
        g_forms.pop_back();
    PublishedShared().releaseStartupQxForm = nullptr;
}

const std::vector<std::unique_ptr<QWidget>>& CreateStartupForms() {
    auto& forms = g_forms;
    forms.clear();
    PublishedShared().releaseStartupQxForm = DestroyStartupQxForm;
    forms.push_back(std::make_unique<TCMainForm>());
    forms.push_back(std::make_unique<TLoginForm>());
    forms.push_back(std::make_unique<TBaiduForm>());
    forms.push_back(std::make_unique<TServerSetForm>());
    forms.push_back(std::make_unique<TSb_Data_Form>());
    forms.push_back(std::make_unique<TAll_Data_Form>());
    forms.push_back(std::make_unique<TData_Lj_Form>());
    forms.push_back(std::make_unique<TAboutForm>());
    forms.push_back(std::make_unique<TBaojForm>());
    forms.push_back(std::make_unique<TEdit_Pass_Form>());
    forms.push_back(std::make_unique<TBaobiaoForm>());
    forms.push_back(std::make_unique<TAll_Baobiao_Form>());
    forms.push_back(std::make_unique<TQx_Form>());
    return forms;
}

namespace {

// Forms, the second login and the message loop; only a successful login runs the loop.
void RunForms() {
    auto* mainForm = static_cast<TCMainForm*>(CreateStartupForms().front().get());
    TLoginForm login;
    if (login.exec() == QDialog::Accepted) {
        mainForm->show();
        QApplication::exec();
    }
}

} // namespace

int RunClient(int argc, char** argv) {
    QApplication app(argc, argv);
    return RunStartup();
}

int RunStartup(const QString& styleName) {
    QApplication::setApplicationName(QStringLiteral("QuellitApp"));
    QApplication::setApplicationVersion(QStringLiteral(QUELLIT_VERSION));
    // The icon and desktop entry of the installed client (task bar, window switcher).
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/quellit-client.svg")));
    QGuiApplication::setDesktopFileName(QStringLiteral("quellit-client"));
    quellit::applyStyle(styleName);

    // Held until the process ends; the system drops it with a crashed process too.
    quellit::SingleInstance lock(QStringLiteral("防止运行多个客户端系统"));
    if (!lock.tryAcquire()) {
        // No settings are read here, so the box speaks Chinese, its OK button included.
        QTranslator qtChinese;
        if (qtChinese.load(QStringLiteral("qtbase_zh_CN"),
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            QCoreApplication::installTranslator(&qtChinese);
        quellit::MessageSeam::show(
            nullptr, QCoreApplication::translate("Startup", "汀岚无线抄表系统已经运行！"),
            QCoreApplication::translate("Startup", "错误"), QMessageBox::Critical, QMessageBox::Ok);
        return 0;
    }

    int exitCode = 0;
    try {
        RunForms();
    } catch (const std::exception& e) {
        // A form whose creation failed leaves no client to run: say why instead of aborting.
        quellit::reportEscapedError(e);
        exitCode = 1;
    }
    ReleaseStartupForms();
    ResetClientState();
    return exitCode;
}
