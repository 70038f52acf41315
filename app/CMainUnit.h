#pragma once

#include "platform/core/DsConnection.h"
#include "platform/core/LanguageManager.h"
#include "platform/core/MemTable.h"
#include "platform/update/AutoUpgrader.h"
#include "session/SharedObjects.h"

#include <QTimer>
#include <QWidget>

#include <array>
#include <memory>

class QDateTime;
class QAbstractButton;
class QCheckBox;
class QLabel;
class QTcpSocket;

namespace Ui {
class TCMainForm;
}

namespace quellit {
class TabWorkArea;
}

// The client's only top-level working window. Owns what every form shares: the connection, the
// shared in-memory table, the language manager, the update component and the clock.
class TCMainForm final : public QWidget {
    Q_OBJECT
  public:
    static constexpr int StatusPanelCount = 10;

    explicit TCMainForm(QWidget* parent = nullptr);
    ~TCMainForm() override;

    quellit::DsConnection* con1 = nullptr;
    quellit::MemTable fdmtbl1;
    quellit::LanguageManager* lm1 = nullptr;
    QTimer* tmr1 = nullptr;
    quellit::AutoUpgrader* atpgrdr1 = nullptr;

    // Status panel 1, 3, 5 and 9, the device tree and Sb_List; failures end it silently.
    void Strat_Data();

    quellit::TabWorkArea* workArea() const;
    QString statusPanelText(int panel) const;
    // The notice at the right of the status bar while the server cannot be reached; empty
    // otherwise.
    QString serverStateText() const;

    // Auto-refresh of the live views (latest readings, device panels, alarm log), ticked in the
    // status bar and kept in Client.ini with its interval.
    QCheckBox* autoRefreshBox() const { return m_autoRefresh; }
    QTimer* refreshTimer() const { return m_refreshTimer; }
    void RefreshLiveViews();
    // Alarms new since the operator last looked at the alarm log, counted in the status bar.
    qsizetype newAlarmCount() const;

    // The clock panel's text for a moment, e.g. 2017年01月09日 08:05:03.
    static QString ClockText(const QDateTime& moment);
    // The client's file version, shown in status panel 9.
    static QString FileVersion();

  protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void FormCreate();
    void FormShow();
    void FormActivate();
    void tmr1Timer();
    bool rzpgcntrl1Close(int index);
    void tv1Click();

    void btn1Click();
    void btn2Click();
    void btn3Click();
    void btn4Click();
    void btn7Click();
    void btn15Click();
    void btn16Click();
    void btn17Click();
    void btn18Click();
    void btn19Click();
    void btn21Click();
    void btn22Click();
    void btn23Click();
    void btn24Click();
    void btn25Click();

    // The tab-hosting rule: bring the tab captioned so to the front, or open one with a new V.
    template <typename V> void hostInTab(const QString& caption, const QString& kind);
    template <typename V> void hostInTab(const QAbstractButton* button);
    template <typename D> void showDialog();

    void buildStatusBar();
    void connectHandlers();
    void retranslate();
    void setPanel(int panel, const QString& text);
    void serverReachableChanged(bool reachable);
    void probeServer();
    void autoRefreshToggled(bool on);
    void updateNewAlarms();

    std::unique_ptr<Ui::TCMainForm> ui;
    std::array<QLabel*, StatusPanelCount> m_panels{};
    bool m_shown = false;
    QLabel* m_serverState = nullptr;
    // While the server is out of reach it is knocked at now and then, so the notice clears
    // when it is back even if the operator does nothing.
    QTimer* m_probe = nullptr;
    QTcpSocket* m_probeSocket = nullptr;
    QCheckBox* m_autoRefresh = nullptr;
    QLabel* m_newAlarms = nullptr;
    QTimer* m_refreshTimer = nullptr;
};

// The single main window, reached by every form.
extern TCMainForm* CMainForm;
