#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

namespace quellit {

// Looks for a newer client version once per call, in a worker thread of its own. The version
// descriptor must carry a valid Ed25519 signature made with the key built into the client; every
// downloaded file must match its SHA-256 before it replaces anything. Reports only what the
// operator must know (ask to upgrade, connection lost, missing file); an unreachable location, a
// missing descriptor or no newer version show nothing.
class AutoUpgrader final : public QObject {
    Q_OBJECT
public:
    explicit AutoUpgrader(QObject* parent = nullptr);
    ~AutoUpgrader() override;

    QUrl InfoFileURL;
    int VersionNumber = 1;
    QString VersionDate = QStringLiteral("01/09/2017");

    // Returns at once; a call while a check or download runs does nothing.
    void CheckUpdate();
    bool busy() const;

signals:
    void finished(); // the check (and any upgrade) is over, whatever its outcome
};

} // namespace quellit
