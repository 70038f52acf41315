#include "app/CMainUnit.h"

#include "platform/MessageSeam.h"

#include <QEvent>
#include <QShowEvent>

TCMainForm* CMainForm = nullptr;

void ApplyStoredLanguage()
{
    if (!CMainForm || !Ini_File)
        return;
    CMainForm->lm1->setCurrentIndex(
        Ini_File->readInteger(QStringLiteral("Language"), QStringLiteral("Id"), 0));
}

TCMainForm::TCMainForm(QWidget* parent)
    : QWidget(parent), con1(new quellit::DsConnection(this)),
      lm1(new quellit::LanguageManager(this)), tmr1(new QTimer(this))
{
    CMainForm = this;
    setWindowTitle(tr("Kro自动化抄表系统"));
    tmr1->setInterval(1000);
    connect(tmr1, &QTimer::timeout, this, &TCMainForm::tmr1Timer);
    FormCreate();
}

TCMainForm::~TCMainForm()
{
    if (CMainForm == this)
        CMainForm = nullptr;
}

void TCMainForm::FormCreate()
{
    First_Activate = true;
    Ini_File = std::make_unique<quellit::IniFile>(ClientIniPath());
    Server_Host = Ini_File->readString(QStringLiteral("Server"), QStringLiteral("HostName"),
                                       QStringLiteral("127.0.0.1"));
    Server_Port = Ini_File->readString(QStringLiteral("Server"), QStringLiteral("Port"),
                                       QStringLiteral("1000"));
    All_Data_Flag = false;
    Lj_Days = 0;
    tmr1->start();
    try {
        con1->setDriverName(QStringLiteral("DataSnap"));
        con1->setParam(QStringLiteral("HostName"), Server_Host);
        con1->setParam(QStringLiteral("Port"), Server_Port);
        con1->open();
        ApplyStoredLanguage();
    } catch (...) {
        // An unreachable server must not stop start-up; the login dialog reports it.
    }
}

void TCMainForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous())
        quellit::guarded([this] { FormShow(); });
}

bool TCMainForm::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate)
        quellit::guarded([this] { FormActivate(); });
    return QWidget::event(event);
}

void TCMainForm::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        setWindowTitle(tr("Kro自动化抄表系统"));
}

void TCMainForm::FormShow()
{
    Strat_Data();
}

void TCMainForm::FormActivate()
{
    if (First_Activate)
        First_Activate = false;
}

void TCMainForm::tmr1Timer() {}

void TCMainForm::Strat_Data() {}
