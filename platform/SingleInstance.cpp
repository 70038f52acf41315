#include "platform/SingleInstance.h"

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
    return m_lock->tryLock(0);
}

} // namespace quellit
