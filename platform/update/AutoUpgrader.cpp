/*
 * Runs one update check at a time from the caller's thread. CheckUpdate hands a job to an
 * UpdateWorker that lives in a private thread. The worker reports each step through its done
 * signal, and onWorkerDone turns that into a question, a password prompt, a warning or a restart.
 * m_busy stays set from CheckUpdate until finish. Every branch that hands work back to the worker
 * returns without calling finish, so no second check can start while the worker still holds a job.
 * The worker is created on the first check and reused after that.
 */
#include "platform/update/AutoUpgrader.h"

#include "platform/update/UpdatePasswordDialog.h"
#include "platform/widgets/MessageSeam.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QWidget>

namespace quellit {
namespace {

// Prompts allowed per check; CheckUpdate resets the count, so the fourth PasswordRequired within
// one check ends it.
constexpr int PasswordAttempts = 3;

} // namespace

AutoUpgrader::AutoUpgrader(QObject* parent)
    : QObject(parent), PublicKey(builtInUpdateKey()), Restart(&restartClient) {
    // Read now: once the executable has been replaced, /proc/self/exe no longer names it.
    m_program = QCoreApplication::applicationFilePath();
    InstallDirectory = QFileInfo(m_program).absolutePath();
    // The host is read from InfoFileURL when the prompt runs, not when it is built, so a URL set
    // after construction is the one shown.
    PasswordRequest = [this](const QString& realm) {
        return UpdatePasswordDialog::ask(qobject_cast<QWidget*>(this->parent()), InfoFileURL.host(),
                                         realm);
    };
    m_thread.setObjectName(QStringLiteral("AutoUpgrader"));
}

AutoUpgrader::~AutoUpgrader() {
    // Ends the worker thread's event loop and blocks until it stops, so no queued worker call
    // outlives this object; the finished connection made in CheckUpdate queues the worker's
    // deletion.
    m_thread.quit();
    m_thread.wait();
}

void AutoUpgrader::CheckUpdate() {
    if (m_busy)
        return;
    m_busy = true;
    m_passwordAttempts = 0;
    // The thread and worker are created lazily on the first check and kept for later ones.
    if (!m_worker) {
        m_worker = new UpdateWorker;
        m_worker->moveToThread(&m_thread);
        connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
        // The worker lives in another thread, so done arrives queued and onWorkerDone runs in this
        // object's thread.
        connect(m_worker, &UpdateWorker::done, this, &AutoUpgrader::onWorkerDone);
        m_thread.start();
    }
    // The job copies the settings as they are now; changing them while the check runs does not
    // affect it.
    const UpdateWorker::Job job{InfoFileURL, VersionNumber, PublicKey, InstallDirectory};
    // Queued to the worker's thread, because the worker must only be called from there.
    QMetaObject::invokeMethod(m_worker, [worker = m_worker, job] { worker->check(job); });
}

void AutoUpgrader::onWorkerDone(UpdateWorker::Outcome outcome, int version, const QString& detail,
                                const QString& reason) {
    using O = UpdateWorker::Outcome;
    auto* worker = m_worker;
    switch (outcome) {
    case O::Nothing:
        break;
    case O::Offered: {
        const auto answer = MessageSeam::show(
            qobject_cast<QWidget*>(parent()),
            tr("发现新版本 %1：\n%2\n\n是否现在升级？").arg(QString::number(version), detail),
            tr("软件升级"), QMessageBox::Question, QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes)
            break;
        // Returns without finish: the check stays busy until the worker reports the download's
        // outcome.
        QMetaObject::invokeMethod(worker, [worker] { worker->download(); });
        return;
    }
    case O::PasswordRequired: {
        // Pre-increment: attempts 1 to 3 prompt the operator; the fourth request falls through to
        // finish.
        if (++m_passwordAttempts > PasswordAttempts || !PasswordRequest)
            break;
        const auto credentials = PasswordRequest(detail);
        if (!credentials)
            break;
        QMetaObject::invokeMethod(worker, [worker, c = *credentials] {
            worker->retryWithCredentials(c.user, c.password);
        });
        return;
    }
    case O::Installed: {
        // Uses the running executable's file name under InstallDirectory. For example,
        // /opt/q/client with InstallDirectory /srv/q restarts /srv/q/client.
        const QString program = QDir(InstallDirectory).filePath(QFileInfo(m_program).fileName());
        // finish runs before Restart because the default hook quits the application, and finished
        // should still be emitted first.
        finish();
        if (Restart)
            Restart(program);
        return;
    }
    case O::ConnectionLost:
        report(tr("下载更新文件 %1 时连接中断，未安装任何文件。").arg(detail));
        break;
    case O::FileMissing:
        report(tr("更新文件 %1 缺失或已损坏，未安装任何文件。").arg(detail));
        break;
    case O::InstallFailed:
        report(tr("无法安装更新文件 %1：%2\n原有程序保持不变。").arg(detail, reason));
        break;
    }
    // Reached by every case that breaks, including the declined offer and the cancelled prompt.
    finish();
}

void AutoUpgrader::report(const QString& text) {
    MessageSeam::show(qobject_cast<QWidget*>(parent()), text, tr("软件升级"), QMessageBox::Warning,
                      QMessageBox::Ok);
}

void AutoUpgrader::finish() {
    m_busy = false;
    emit finished();
}

void restartClient(const QString& program) {
    // The new client would find this one's single-instance lock and stop, so it waits (at most
    // 30 s) for this process to end before it starts.
    const QString waitThenStart =
        QStringLiteral("i=0; while kill -0 %1 2>/dev/null && [ $i -lt 300 ]; do sleep 0.1; "
                       "i=$((i+1)); done; exec \"$0\"")
            .arg(QCoreApplication::applicationPid());
    // The program path is passed after the script, so the shell sees it as $0 and execs it once
    // the polling (every 0.1 s, up to 300 times) ends.
    QProcess::startDetached(QStringLiteral("/bin/sh"),
                            {QStringLiteral("-c"), waitThenStart, program});
    QCoreApplication::quit();
}

} // namespace quellit
