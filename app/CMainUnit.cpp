#include "app/CMainUnit.h"

#include "dialogs/AboutUnit.h"
#include "dialogs/Edit_Pass_Unit.h"
#include "dialogs/ServerConnection.h"
#include "dialogs/ServerSetUnit.h"
#include "platform/core/Error.h"
#include "platform/widgets/MessageSeam.h"
#include "platform/widgets/TabWorkArea.h"
#include "protocol/Statements.h"
#include "session/CommandUnit.h"
#include "views/All_Data_Unit.h"
#include "views/BaiduUnit.h"
#include "views/BaobiaoUnit.h"
#include "views/BaojUnit.h"
#include "views/Data_Lj_Unit.h"
#include "views/QxUnit.h"
#include "views/Sb_Data_Unit.h"

#include "ui_CMainUnit.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QShowEvent>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTcpSocket>
#include <QUrl>

using quellit::protocol::buildStatement;
using quellit::protocol::Statement;

TCMainForm* CMainForm = nullptr;

namespace {

constexpr std::array<int, TCMainForm::StatusPanelCount> PanelWidths = {80,  80, 80,  150, 80,
                                                                       100, 80, 200, 60,  150};

// Published by the maker's update server; the host does not resolve outside an installation
// that maps it.
constexpr auto UpdateInfoUrl = "http://update.quellit.invalid/client/update.json";

constexpr int ProbeIntervalMs = 5000;
constexpr int DefaultRefreshSeconds = 60;
constexpr int MinRefreshSeconds = 5;

const QString ToolbarShown = QStringLiteral("\u02C4");
const QString ToolbarHidden = QStringLiteral("\u02C5");
const QString SideBarShown = QStringLiteral(">");
const QString SideBarHidden = QStringLiteral("<");

// A status panel that gives way on a narrow screen: at most its design width, shrinking with
// the window, its text cut with "…" and shown whole in the tooltip.
class ElidingPanel final : public QLabel {
  public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override { return {24, QLabel::minimumSizeHint().height()}; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRect area = contentsRect().adjusted(indent(), 0, 0, 0);
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(area, int(alignment()), shown);
    }
};

} // namespace

TCMainForm::TCMainForm(QWidget* parent)
    : QWidget(parent), con1(new quellit::DsConnection(this)),
      lm1(new quellit::LanguageManager(this)), tmr1(new QTimer(this)),
      atpgrdr1(new quellit::AutoUpgrader(this)), ui(std::make_unique<Ui::TCMainForm>()) {
    CMainForm = this;
    PublishedShared().con1 = con1;
    PublishedShared().fdmtbl1 = &fdmtbl1;
    PublishedShared().lm1 = lm1;
    ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    // Borderless over the desktop's work area, following it when the task bar moves.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        setGeometry(screen->availableGeometry());
        connect(screen, &QScreen::availableGeometryChanged, this,
                [this](const QRect& area) { setGeometry(area); });
    }
    buildStatusBar();
    m_serverState = new QLabel(ui->stat1);
    m_serverState->setObjectName(QStringLiteral("stat1ServerState"));
    m_serverState->setStyleSheet(QStringLiteral("color: #ff5a4e; font-weight: bold;"));
    m_serverState->hide();
    ui->stat1->addPermanentWidget(m_serverState);
    m_probe = new QTimer(this);
    m_probe->setInterval(ProbeIntervalMs);
    connect(m_probe, &QTimer::timeout, this, &TCMainForm::probeServer);
    connect(con1, &quellit::DsConnection::reachableChanged, this,
            &TCMainForm::serverReachableChanged);
    m_newAlarms = new QLabel(ui->stat1);
    m_newAlarms->setObjectName(QStringLiteral("stat1NewAlarms"));
    m_newAlarms->setStyleSheet(QStringLiteral("color: #ffaa00; font-weight: bold;"));
    m_newAlarms->hide();
    ui->stat1->addPermanentWidget(m_newAlarms);
    connect(ui->rzpgcntrl1, &QTabWidget::currentChanged, this, &TCMainForm::updateNewAlarms);
    m_autoRefresh = new QCheckBox(ui->stat1);
    m_autoRefresh->setObjectName(QStringLiteral("chkAutoRefresh"));
    ui->stat1->addPermanentWidget(m_autoRefresh);
    m_refreshTimer = new QTimer(this);
    connect(m_refreshTimer, &QTimer::timeout, this, &TCMainForm::RefreshLiveViews);
    connectHandlers();
    retranslate();

    atpgrdr1->InfoFileURL = QUrl(QString::fromLatin1(UpdateInfoUrl));
    atpgrdr1->VersionNumber = QUELLIT_RELEASE_NUMBER;
    atpgrdr1->VersionDate = QStringLiteral("01/09/2017");

    tmr1->setInterval(1000);
    FormCreate();
}

TCMainForm::~TCMainForm() {
    // Views reach the main window while they die; they go first.
    while (ui->rzpgcntrl1->count() > 0)
        delete ui->rzpgcntrl1->widget(0);
    if (CMainForm == this) {
        CMainForm = nullptr;
        PublishedShared().con1 = nullptr;
        PublishedShared().fdmtbl1 = nullptr;
        PublishedShared().lm1 = nullptr;
    }
}

quellit::TabWorkArea* TCMainForm::workArea() const {
    return ui->rzpgcntrl1;
}

QString TCMainForm::statusPanelText(int panel) const {
    return m_panels.at(panel)->text();
}

QString TCMainForm::ClockText(const QDateTime& moment) {
    return moment.toString(tr("yyyy年MM月dd日 hh:mm:ss"));
}

QString TCMainForm::FileVersion() {
    // No version resource on this platform: the build stamps the project version in.
    return QStringLiteral(QUELLIT_VERSION);
}

void TCMainForm::buildStatusBar() {
    for (int i = 0; i < StatusPanelCount; ++i) {
        auto* label = new ElidingPanel(ui->stat1);
        label->setObjectName(QStringLiteral("stat1Panel%1").arg(i));
        // As wide as its text, so that all ten fit at 1024 pixels; only the server's texts
        // (account, class, city) are held to their design width and cut beyond it.
        if (i == 1 || i == 3 || i == 5)
            label->setMaximumWidth(PanelWidths.at(i));
        label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        label->setIndent(2);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        label->setTextFormat(Qt::PlainText); // account, class and city are the server's text
        ui->stat1->addWidget(label);
        m_panels.at(i) = label;
    }
}

void TCMainForm::connectHandlers() {
    const auto on = [this](auto* button, void (TCMainForm::*handler)()) {
        connect(button, &QAbstractButton::clicked, this,
                [this, handler] { quellit::guarded([this, handler] { (this->*handler)(); }); });
    };
    on(ui->btn1, &TCMainForm::btn1Click);
    on(ui->btn2, &TCMainForm::btn2Click);
    on(ui->btn3, &TCMainForm::btn3Click);
    on(ui->btn4, &TCMainForm::btn4Click);
    on(ui->btn7, &TCMainForm::btn7Click);
    on(ui->btn15, &TCMainForm::btn15Click);
    on(ui->btn16, &TCMainForm::btn16Click);
    on(ui->btn17, &TCMainForm::btn17Click);
    on(ui->btn18, &TCMainForm::btn18Click);
    on(ui->btn19, &TCMainForm::btn19Click);
    on(ui->btn21, &TCMainForm::btn21Click);
    on(ui->btn22, &TCMainForm::btn22Click);
    on(ui->btn23, &TCMainForm::btn23Click);
    on(ui->btn24, &TCMainForm::btn24Click);
    on(ui->btn25, &TCMainForm::btn25Click);

    // Only a mouse click opens a device: moving the selection with the keys must not.
    connect(ui->tv1, &QTreeWidget::itemClicked, this,
            [this] { quellit::guarded([this] { tv1Click(); }); });
    connect(tmr1, &QTimer::timeout, this, &TCMainForm::tmr1Timer);
    ui->btn17->installEventFilter(this);
    ui->btn18->installEventFilter(this);
    ui->rzpgcntrl1->closeQuery = [this](int index) { return rzpgcntrl1Close(index); };

    const std::array<std::pair<QToolButton*, QWidget*>, 3> panels = {{
        {ui->ctgrypnl1Header, ui->ctgrypnl1Body},
        {ui->ctgrypnl2Header, ui->ctgrypnl2Body},
        {ui->ctgrypnl3Header, ui->ctgrypnl3Body},
    }};
    for (const auto& [header, body] : panels) {
        connect(header, &QToolButton::toggled, this, [header, body](bool expanded) {
            body->setVisible(expanded);
            header->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
        });
    }
}

void TCMainForm::retranslate() {
    ui->retranslateUi(this);
    // The toggles' captions tell the current state, which the designed texts do not know.
    ui->btn17->setText(ui->pnl1->isHidden() ? ToolbarHidden : ToolbarShown);
    ui->btn18->setText(ui->ctgrypnlgrp1->isHidden() ? SideBarHidden : SideBarShown);
    setPanel(0, tr("当前登录帐号"));
    setPanel(2, tr("当前所在分类"));
    setPanel(4, tr("当前中心城市"));
    setPanel(6, tr("当前系统时间"));
    setPanel(8, tr("当前版本"));
    // The clock's format follows the language at once, not at its next tick.
    if (tmr1 && tmr1->isActive())
        tmr1Timer();
    // Tabs opened by a button carry its caption, in the language of the moment.
    quellit::TabWorkArea* area = ui->rzpgcntrl1;
    for (int i = 0; i < area->count(); ++i) {
        if (const auto* button = findChild<QAbstractButton*>(area->kind(i)))
            area->setCaption(i, button->text());
    }
    m_serverState->setText(tr("服务器无法连接"));
    m_newAlarms->setText(tr("新报警：%1").arg(m_newAlarms->property("count").toLongLong()));
    m_autoRefresh->setText(tr("自动刷新"));
    m_autoRefresh->setToolTip(
        tr("每 %1 秒重新读取最新数据、设备数据和报警日志").arg(m_refreshTimer->interval() / 1000));
}

QString TCMainForm::serverStateText() const {
    return m_serverState->isHidden() ? QString() : m_serverState->text();
}

void TCMainForm::serverReachableChanged(bool reachable) {
    m_serverState->setVisible(!reachable);
    if (reachable)
        m_probe->stop();
    else
        m_probe->start();
}

void TCMainForm::autoRefreshToggled(bool on) {
    if (on)
        m_refreshTimer->start();
    else
        m_refreshTimer->stop();
    const QString section = QStringLiteral("View");
    Ini_File->writeInteger(section, QStringLiteral("AutoRefresh"), on ? 1 : 0);
    // The interval is kept beside it, so that it can be found and changed in the file.
    if (Ini_File->readString(section, QStringLiteral("RefreshSeconds"), QString()).isEmpty())
        Ini_File->writeInteger(section, QStringLiteral("RefreshSeconds"), DefaultRefreshSeconds);
    if (on)
        RefreshLiveViews();
}

void TCMainForm::RefreshLiveViews() {
    // While the server is known to be away the knocks of the probe find it again; a refresh
    // would only stall the window on one connection attempt per view.
    if (!con1->serverReachable())
        return;
    // Each view drops its own failures: a server away for a while must not raise a box a
    // minute; the status bar says it is away.
    quellit::TabWorkArea* area = ui->rzpgcntrl1;
    for (int i = 0; i < area->count(); ++i) {
        QWidget* view = area->viewAt(i);
        if (auto* panel = qobject_cast<TSb_Data_Form*>(view))
            panel->Refresh();
        else if (auto* grid = qobject_cast<TAll_Data_Form*>(view); grid && !grid->allReadings())
            grid->Refresh(); // all readings can be millions of lines: only on request
        else if (auto* log = qobject_cast<TBaojForm*>(view))
            log->Refresh();
    }
    updateNewAlarms();
}

void TCMainForm::updateNewAlarms() {
    // Alarms the operator has not seen yet, in logs that are not in front.
    qsizetype count = 0;
    quellit::TabWorkArea* area = ui->rzpgcntrl1;
    for (int i = 0; i < area->count(); ++i) {
        const auto* log = qobject_cast<const TBaojForm*>(area->viewAt(i));
        if (log && i != area->currentIndex())
            count += log->newAlarmCount();
    }
    m_newAlarms->setProperty("count", qlonglong(count));
    m_newAlarms->setText(tr("新报警：%1").arg(count));
    m_newAlarms->setVisible(count > 0);
}

qsizetype TCMainForm::newAlarmCount() const {
    return m_newAlarms->property("count").toLongLong();
}

void TCMainForm::probeServer() {
    if (m_probeSocket)
        return; // the last knock is still under way
    // Knocking does not block the window; only a server that answers is connected to.
    auto* socket = new QTcpSocket(this);
    m_probeSocket = socket;
    const auto done = [this, socket] {
        if (m_probeSocket != socket)
            return;
        m_probeSocket = nullptr;
        socket->deleteLater();
    };
    connect(socket, &QTcpSocket::errorOccurred, this, done);
    connect(socket, &QTcpSocket::connected, this, [this, socket, done] {
        done();
        socket->abort();
        try {
            con1->open();
        } catch (...) {
            // Still not back; the notice stays and the next knock comes.
        }
    });
    bool ok = false;
    const uint port = con1->param(QStringLiteral("Port")).trimmed().toUInt(&ok);
    socket->connectToHost(con1->param(QStringLiteral("HostName")).trimmed(),
                          quint16(ok && port <= 65535 ? port : 0));
}

void TCMainForm::setPanel(int panel, const QString& text) {
    QLabel* label = m_panels.at(panel);
    label->setText(text);
    label->setToolTip(text);
}

void TCMainForm::FormCreate() {
    First_Activate = true;
    OpenClientIni();
    Server_Host = Ini_File->readString(QStringLiteral("Server"), QStringLiteral("HostName"),
                                       QStringLiteral("127.0.0.1"));
    Server_Port = Ini_File->readString(QStringLiteral("Server"), QStringLiteral("Port"),
                                       QStringLiteral("1000"));
    All_Data_Flag = false;
    Lj_Days = 0;
    {
        const QString section = QStringLiteral("View");
        const int seconds =
            Ini_File->readInteger(section, QStringLiteral("RefreshSeconds"), DefaultRefreshSeconds);
        m_refreshTimer->setInterval(std::max(seconds, MinRefreshSeconds) * 1000);
        const QSignalBlocker quiet(m_autoRefresh);
        m_autoRefresh->setChecked(
            Ini_File->readInteger(section, QStringLiteral("AutoRefresh"), 0) == 1);
        if (m_autoRefresh->isChecked())
            m_refreshTimer->start();
        connect(m_autoRefresh, &QCheckBox::toggled, this,
                [this](bool on) { quellit::guarded([this, on] { autoRefreshToggled(on); }); });
        retranslate();
    }
    tmr1->start();
    tmr1Timer();
    try {
        ConfigureServerConnection(*con1);
        con1->open();
        ApplyStoredLanguage();
    } catch (const quellit::SwitchDeclined&) {
        // Asked and answered: the login dialog says that the server is out of reach.
        ApplyStoredLanguage();
    } catch (const quellit::TrustError&) {
        // A changed certificate or a disagreement about encryption is not a settings typo: the
        // operator must read it before the login dialog says only that the server is out of reach,
        // in the stored language, so the connection is tried once more with it loaded.
        ApplyStoredLanguage();
        try {
            con1->open();
        } catch (const quellit::TrustError& e) {
            quellit::MessageSeam::showError(e.text());
        } catch (const quellit::Error&) {
        }
    } catch (const quellit::Error&) {
        // An unreachable server must not stop start-up; the login dialog reports it.
    }
}

void TCMainForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous())
        quellit::guarded([this] { FormShow(); });
}

bool TCMainForm::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate)
        quellit::guarded([this] { FormActivate(); });
    return QWidget::event(event);
}

void TCMainForm::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}

bool TCMainForm::eventFilter(QObject* watched, QEvent* event) {
    // The toggles are thinner than a text line: centre the arrow glyph itself, not its line,
    // or the style clips it away.
    auto* button = qobject_cast<QPushButton*>(watched);
    if (button != ui->btn17 && button != ui->btn18)
        return QWidget::eventFilter(watched, event);
    // The whole strip is the button: the style would take clicks only on its inner bevel.
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            return true;
        const bool release = event->type() == QEvent::MouseButtonRelease;
        button->setDown(!release);
        if (release && button->rect().contains(mouse->position().toPoint()))
            button->click();
        return true;
    }
    if (event->type() != QEvent::Paint)
        return QWidget::eventFilter(watched, event);
    QStylePainter painter(button);
    QStyleOptionButton option;
    option.initFrom(button);
    if (button->isDown())
        option.state |= QStyle::State_Sunken;
    painter.drawControl(QStyle::CE_PushButton, option);
    QPainterPath glyph;
    glyph.addText(0, 0, button->font(), button->text());
    glyph.translate(QRectF(button->rect()).center() - glyph.boundingRect().center());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(glyph, button->palette().color(QPalette::ButtonText));
    return true;
}

void TCMainForm::FormShow() {
    // The tree and the device list are built once; a second showing would append them again.
    if (m_shown)
        return;
    m_shown = true;
    Strat_Data();
}

void TCMainForm::FormActivate() {
    if (!First_Activate)
        return;
    atpgrdr1->CheckUpdate();
    First_Activate = false;
}

void TCMainForm::tmr1Timer() {
    setPanel(7, ClockText(QDateTime::currentDateTime()));
}

bool TCMainForm::rzpgcntrl1Close(int /*index*/) {
    return true;
}

void TCMainForm::Strat_Data() {
    try {
        con1->open();
        TServerMethodsClient proxy(con1);

        quellit::loadInto(proxy, buildStatement(Statement::ClassRecord, {Cur_Class_Id}), fdmtbl1);
        Cur_Class_Name = fdmtbl1.field(1);
        Cur_City = fdmtbl1.field(2);

        setPanel(1, Cur_User_Name);
        setPanel(3, Cur_Class_Name);
        setPanel(5, Cur_City);
        setPanel(9, FileVersion());

        // Left folded: the operator opens the class.
        auto* root = new QTreeWidgetItem(QStringList{Cur_Class_Name});
        ui->tv1->insertTopLevelItem(0, root);

        quellit::loadInto(proxy, buildStatement(Statement::ClassDevices, {Cur_Class_Id}), fdmtbl1);
        Sb_List.assign(std::size_t(fdmtbl1.recordCount()), Tsb{});
        fdmtbl1.first();
        for (Tsb& sb : Sb_List) {
            sb.Sb_Id = fdmtbl1.fieldByName(QStringLiteral("Sb_Id"));
            sb.Sb_Class_Name = Cur_Class_Name;
            sb.Sb_Address = fdmtbl1.fieldByName(QStringLiteral("Sb_Address"));
            sb.Sb_Name = fdmtbl1.fieldByName(QStringLiteral("Sb_Name"));
            sb.p_x = fdmtbl1.fieldByName(QStringLiteral("P_x"));
            sb.p_y = fdmtbl1.fieldByName(QStringLiteral("P_y"));

            // Its own table: fdmtbl1 still holds the device list being walked.
            quellit::MemTable latest;
            quellit::loadInto(proxy, buildStatement(Statement::LatestDeviceReading, {sb.Sb_Id}),
                              latest);
            sb.Zxlj = latest.field(14);
            sb.Fxlj = latest.field(15);

            auto* item = new QTreeWidgetItem(QStringList{sb.Sb_Name});
            item->setToolTip(0, sb.Sb_Name); // long names are cut with "…" in the tree
            root->insertChild(0, item);
            fdmtbl1.next();
        }
    } catch (const quellit::Error&) {
        // Loading keeps what it filled and says nothing; the operator sees what is there.
    }
}

void TCMainForm::tv1Click() {
    const QList<QTreeWidgetItem*> selected = ui->tv1->selectedItems();
    if (selected.isEmpty() || !selected.front()->parent())
        return;
    const QString name = selected.front()->text(0);
    {
        TServerMethodsClient proxy(con1);
        quellit::loadInto(proxy, buildStatement(Statement::DeviceByName, {name, Cur_Class_Id}),
                          fdmtbl1);
        Cur_Sb_Id = fdmtbl1.field(0);
    }
    hostInTab<TSb_Data_Form>(name, QStringLiteral("device:") + name);
}

template <typename V> void TCMainForm::hostInTab(const QString& caption, const QString& kind) {
    quellit::TabWorkArea* area = ui->rzpgcntrl1;
    // By kind, not caption: a caption in an earlier language must still be found.
    if (const int index = area->findKind(kind); index >= 0) {
        area->setCurrentIndex(index);
        return;
    }
    QWidget* page = area->addPage(caption, kind);
    quellit::TabWorkArea::hostView(page, new V(page));
}

template <typename V> void TCMainForm::hostInTab(const QAbstractButton* button) {
    hostInTab<V>(button->text(), button->objectName());
}

template <typename D> void TCMainForm::showDialog() {
    // Owned by the main window, which keeps it until it dies itself.
    auto* dialog = new D(this);
    dialog->exec();
}

void TCMainForm::btn1Click() {
    showDialog<TServerSetForm>();
}

void TCMainForm::btn2Click() {
    hostInTab<TBaobiaoForm>(ui->btn2);
}

void TCMainForm::btn3Click() {
    hostInTab<TQx_Form>(ui->btn3);
}

void TCMainForm::btn4Click() {
    showDialog<TEdit_Pass_Form>();
}

void TCMainForm::btn7Click() {
    hostInTab<TBaojForm>(ui->btn7);
    quellit::TabWorkArea* area = ui->rzpgcntrl1;
    if (auto* log = qobject_cast<TBaojForm*>(area->viewAt(area->currentIndex())))
        connect(log, &TBaojForm::newAlarmsChanged, this, &TCMainForm::updateNewAlarms,
                Qt::UniqueConnection);
}

void TCMainForm::btn15Click() {
    showDialog<TAboutForm>();
}

void TCMainForm::btn16Click() {
    QCoreApplication::exit(0);
}

void TCMainForm::btn17Click() {
    const bool hide = !ui->pnl1->isHidden();
    ui->pnl1->setVisible(!hide);
    ui->btn17->setText(hide ? ToolbarHidden : ToolbarShown);
}

void TCMainForm::btn18Click() {
    const bool hide = !ui->ctgrypnlgrp1->isHidden();
    ui->ctgrypnlgrp1->setVisible(!hide);
    ui->btn18->setText(hide ? SideBarHidden : SideBarShown);
}

void TCMainForm::btn19Click() {
    hostInTab<TBaiduForm>(ui->btn19);
}

void TCMainForm::btn21Click() {
    All_Data_Flag = false;
    hostInTab<TAll_Data_Form>(ui->btn21);
}

void TCMainForm::btn22Click() {
    All_Data_Flag = true;
    hostInTab<TAll_Data_Form>(ui->btn22);
}

void TCMainForm::btn23Click() {
    Lj_Days = 1;
    hostInTab<TData_Lj_Form>(ui->btn23);
}

void TCMainForm::btn24Click() {
    Lj_Days = 7;
    hostInTab<TData_Lj_Form>(ui->btn24);
}

void TCMainForm::btn25Click() {
    Lj_Days = 30;
    hostInTab<TData_Lj_Form>(ui->btn25);
}
