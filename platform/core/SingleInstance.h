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
    // False only when another live process holds the lock. True when this process now holds it,
    // and also when no lock file can be made at all (the start must not be refused for that).
    bool tryAcquire();
    QString lockPath() const { return m_path; }

  private:
    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
};

} // namespace quellit
