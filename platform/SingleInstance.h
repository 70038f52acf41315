#pragma once

#include <QLockFile>
#include <QString>

#include <memory>

namespace quellit {

// One running client per logged-on user: a lock file in the user's runtime directory, named
// after the lock's system name. A lock left by a crashed process does not block the next start.
class SingleInstance final {
  public:
    explicit SingleInstance(const QString& name);
    // True when this process now holds the lock; false when another live process does.
    bool tryAcquire();
    QString lockPath() const { return m_path; }

  private:
    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
};

} // namespace quellit
