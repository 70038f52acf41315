#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QString>

#include <functional>

class QProgressDialog;
class QWidget;

namespace quellit {

class DsConnection;

// Long work on the interface thread. Short work shows nothing; once it has run for the delay,
// a busy cursor and an application-modal progress dialog appear and the windows are repainted
// between steps, while the operator can start nothing else. Optionally cancellable.
class LongWork final {
  public:
    // label: a text with %1 (done) and optionally %2 (total).
    // delayMs < 0: the default delay (half a second).
    LongWork(QWidget* parent, QString label, bool cancellable, int delayMs = -1);
    ~LongWork();
    LongWork(const LongWork&) = delete;
    LongWork& operator=(const LongWork&) = delete;

    void setLabel(const QString& label);
    void setTotal(qint64 total); // 0: unknown
    // Cheap enough to call for every row. False once the operator has cancelled.
    bool step(qint64 done);
    bool cancelled() const { return m_cancelled; }
    bool dialogShown() const { return m_dialog != nullptr; }

    // Keeps the window painted while a long answer of the connection arrives.
    void watch(DsConnection* connection);

    // True while any long work runs: handlers that would start another one stay quiet.
    static bool running();
    // Tests shorten the delay to see the dialog on small data.
    static void setDefaultDelayMs(int ms);

  private:
    void showDialog();
    void updateDialog();

    QPointer<QWidget> m_parent;
    QString m_label;
    bool m_cancellable;
    int m_delayMs;
    qint64 m_total = 0;
    qint64 m_done = 0;
    bool m_cancelled = false;
    QElapsedTimer m_clock;
    qint64 m_lastPaint = 0;
    QProgressDialog* m_dialog = nullptr;
    bool m_cursor = false;
    DsConnection* m_watched = nullptr;
};

} // namespace quellit
