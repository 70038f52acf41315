#pragma once

#include "app/ClientState.h"
#include "platform/DsConnection.h"
#include "platform/LanguageManager.h"
#include "platform/MemTable.h"

#include <QTimer>
#include <QWidget>

#include <memory>

// The client's only top-level working window. Owns what every form shares: the connection, the
// shared in-memory table, the language manager, the update component and the clock.
class TCMainForm final : public QWidget {
    Q_OBJECT
public:
    explicit TCMainForm(QWidget* parent = nullptr);
    ~TCMainForm() override;

    quellit::DsConnection* con1 = nullptr;
    quellit::MemTable fdmtbl1;
    quellit::LanguageManager* lm1 = nullptr;
    QTimer* tmr1 = nullptr;

    void Strat_Data();

protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void FormActivate();
    void tmr1Timer();

    bool m_shown = false;
};

// The single main window, reached by every form.
extern TCMainForm* CMainForm;

// Every form's creation handler: make [Language] Id the language manager's current index.
void ApplyStoredLanguage();
