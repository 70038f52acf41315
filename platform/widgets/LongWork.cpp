/*
 * Gives feedback for long work done on the interface thread. The constructor starts a clock and
 * adds itself to a shared running count. Each step records the progress and, once the delay has
 * passed, sets a busy cursor and shows an application-modal progress dialog; after that it
 * repaints at most every PaintEveryMs and notes a cancel. A watched connection calls step on each
 * receive, so painting goes on while a long answer arrives. The destructor removes the hook,
 * deletes the dialog, restores the cursor and leaves the count.
 */
#include "platform/widgets/LongWork.h"

#include "platform/core/DsConnection.h"
#include "platform/widgets/MessageSeam.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QProgressDialog>

namespace quellit {
namespace {

// Number of LongWork objects alive, nested ones included; each constructor adds one and each
// destructor takes one away, and running() is true while it is above zero.
int g_running = 0;
int g_defaultDelayMs = 500;
// Least gap between two repaints, so that calling step for every row stays cheap.
constexpr qint64 PaintEveryMs = 50;

// Without a cancel button Escape and the close box must not end the dialog either.
class ProgressDialog final : public QProgressDialog {
  public:
    ProgressDialog(QWidget* parent, bool cancellable)
        : QProgressDialog(parent), m_cancellable(cancellable) {}

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (!m_cancellable && event->key() == Qt::Key_Escape)
            return;
        QProgressDialog::keyPressEvent(event);
    }
    void closeEvent(QCloseEvent* event) override {
        if (!m_cancellable) {
            event->ignore();
            return;
        }
        QProgressDialog::closeEvent(event);
    }

  private:
    bool m_cancellable;
};

} // namespace

LongWork::LongWork(QWidget* parent, QString label, bool cancellable, int delayMs)
    : m_parent(parent), m_label(std::move(label)), m_cancellable(cancellable),
      m_delayMs(delayMs < 0 ? g_defaultDelayMs : delayMs) {
    ++g_running;
    m_clock.start();
}

LongWork::~LongWork() {
    // The hook captures this, so it is cleared before the object goes away and the connection can
    // no longer call step on it.
    if (m_watched)
        m_watched->setReceiveHook({});
    delete m_dialog;
    if (m_cursor)
        QApplication::restoreOverrideCursor();
    --g_running;
}

void LongWork::setDefaultDelayMs(int ms) {
    g_defaultDelayMs = ms;
}

bool LongWork::running() {
    return g_running > 0;
}

void LongWork::setLabel(const QString& label) {
    m_label = label;
    if (m_dialog)
        updateDialog();
}

void LongWork::setTotal(qint64 total) {
    m_total = total;
    if (m_dialog)
        updateDialog();
}

void LongWork::watch(DsConnection* connection) {
    if (!connection)
        return;
    m_watched = connection;
    // The hook carries no new count: it runs step again with the last done value, so the delay
    // check and the repaint still happen while bytes arrive.
    connection->setReceiveHook([this](qint64) { step(m_done); });
}

bool LongWork::step(qint64 done) {
    m_done = done;
    const qint64 now = m_clock.elapsed();
    if (!m_dialog && now >= m_delayMs)
        showDialog();
    if (m_dialog && now - m_lastPaint >= PaintEveryMs) {
        m_lastPaint = now;
        updateDialog();
        // Input to other windows is blocked by the modal dialog; this only paints and lets
        // the cancel button be pressed.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // wasCanceled stays true once the button was pressed, so m_cancelled is never cleared
        // again and every later step returns false.
        if (m_dialog->wasCanceled())
            m_cancelled = true;
    }
    return !m_cancelled;
}

void LongWork::showDialog() {
    // m_cursor records that this object set the override cursor, so the destructor restores only a
    // cursor it pushed.
    QApplication::setOverrideCursor(Qt::BusyCursor);
    m_cursor = true;
    // m_parent is a QPointer, so a parent destroyed meanwhile gives nullptr and the dialog has no
    // owner window.
    auto* dialog = new ProgressDialog(m_parent ? m_parent->window() : nullptr, m_cancellable);
    dialog->setObjectName(QStringLiteral("longWorkProgress"));
    dialog->setWindowTitle(MessageSeam::systemName());
    dialog->setWindowModality(Qt::ApplicationModal);
    // Without these two settings the dialog would hide or reset itself when its value reached the
    // maximum, e.g. at 1000 of 1000 while the work still goes on.
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setMinimumDuration(0);
    if (!m_cancellable)
        dialog->setCancelButton(nullptr);
    else
        dialog->setCancelButtonText(QCoreApplication::translate("LongWork", "取消"));
    m_dialog = dialog;
    updateDialog();
    dialog->show();
}

void LongWork::updateDialog() {
    if (m_total > 0) {
        m_dialog->setRange(0, 1000);
        // Progress is scaled to 0..1000, so totals too large for an int still fit; e.g. 250 done
        // of 1000 gives 250, and a done count beyond the total is capped at 1000.
        m_dialog->setValue(int(std::min<qint64>(1000, m_done * 1000 / m_total)));
    } else {
        // A range of 0..0 makes QProgressDialog show a busy indicator when the total is unknown.
        m_dialog->setRange(0, 0);
    }
    QString text = m_label;
    // A label with %2 gets both numbers, e.g. "%1 of %2" with 3 done of 10 reads "3 of 10"; a
    // label with only %1 gets the done count.
    if (text.contains(QLatin1String("%2")))
        text = text.arg(m_done).arg(m_total);
    else if (text.contains(QLatin1String("%1")))
        text = text.arg(m_done);
    m_dialog->setLabelText(text);
}

} // namespace quellit
