#pragma once

#include "platform/update/UpdateWorker.h"

#include <QObject>
#include <QString>
#include <QThread>
#include <QUrl>

#include <functional>
#include <optional>

namespace quellit {

// Looks for a newer client version once per call, in a worker thread of its own. The version
// descriptor must carry a valid Ed25519 signature made with the key built into the client; every
// downloaded file must match its SHA-256 before it replaces anything. Reports only what the
// operator must know (ask to upgrade, connection lost, missing file, password request); an
// unreachable location, a missing descriptor, a bad signature or no newer version show nothing.
// Versions are compared by number; VersionDate is informational.
class AutoUpgrader final : public QObject {
    Q_OBJECT
  public:
    struct Credentials {
        QString user;
        QString password;
    };
    // Asks the operator for the update server's user name and password; nullopt when cancelled.
    using PasswordPrompt = std::function<std::optional<Credentials>(const QString& realm)>;
    // Starts the freshly installed client and ends this one.
    using RestartHook = std::function<void(const QString& program)>;

    explicit AutoUpgrader(QObject* parent = nullptr);
    ~AutoUpgrader() override;

    QUrl InfoFileURL{QStringLiteral("http://update.quellit.invalid/client/update.json")};
    int VersionNumber = 1;
    QString VersionDate = QStringLiteral("01/09/2017");

    // Where the update files go; the executable's directory unless set.
    QString InstallDirectory;
    // The raw Ed25519 public key descriptors must be signed with.
    QByteArray PublicKey;
    PasswordPrompt PasswordRequest;
    RestartHook Restart;

    // Returns at once; a call while a check or download runs does nothing.
    void CheckUpdate();
    bool busy() const { return m_busy; }

  signals:
    void finished(); // the check (and any upgrade) is over, whatever its outcome

  private:
    void onWorkerDone(quellit::UpdateWorker::Outcome outcome, int version, const QString& detail,
                      const QString& reason);
    void report(const QString& text);
    void finish();

    QThread m_thread;
    UpdateWorker* m_worker = nullptr; // lives in m_thread, deleted when it ends
    QString m_program;
    int m_passwordAttempts = 0;
    bool m_busy = false;
};

// Starts program once this process has ended (it holds the single-instance lock until then) and
// quits the application.
void restartClient(const QString& program);

} // namespace quellit
