#include "platform/core/SingleInstance.h"

#include <QDir>
#include <QStandardPaths>

namespace quellit {

SingleInstance::SingleInstance(const QString& name) {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    QDir().mkpath(dir);
    m_path = QDir(dir).filePath(name + QStringLiteral(".lock"));
}

bool SingleInstance::tryAcquire() {
    m_lock = std::make_unique<QLockFile>(m_path);
    // QLockFile removes a stale lock whose owning process is gone.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0))
        return true;
    if (m_lock->error() == QLockFile::LockFailedError)
        return false;
    // No lock file can be made here: that says nothing about another client, so do not claim one
    // runs and lock the operator out.
    qWarning("Single-instance lock %s unavailable (error %d); starting without it",
             qUtf8Printable(m_path), int(m_lock->error()));
    return true;
}

} // namespace quellit
