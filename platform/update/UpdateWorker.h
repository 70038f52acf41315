#pragma once

#include "platform/update/UpdateDescriptor.h"

#include <QNetworkReply>
#include <QObject>

#include <functional>
#include <memory>

class QAuthenticator;
class QNetworkAccessManager;

namespace quellit {

class UpdateInstaller;

// The network side of the update component. It lives in the component's worker thread; every
// public function is called there (queued) and every step ends with exactly one done().
class UpdateWorker final : public QObject {
    Q_OBJECT
  public:
    enum class Outcome {
        Nothing,          // unreachable, no descriptor, bad signature, nothing newer: stay silent
        Offered,          // version and detail (the descriptor's message) are set
        PasswordRequired, // detail: the server's realm
        Installed,
        ConnectionLost, // detail: file name
        FileMissing,    // detail: file name (also a file that does not match its hash)
        InstallFailed,  // detail: file name, reason: why
    };
    Q_ENUM(Outcome)

    struct Job {
        QUrl infoUrl;
        int currentVersion = 1;
        QByteArray publicKey;
        QString installDir;
    };

    explicit UpdateWorker(QObject* parent = nullptr);
    ~UpdateWorker() override;

    void check(const quellit::UpdateWorker::Job& job);
    void download();
    void retryWithCredentials(const QString& user, const QString& password);

  signals:
    void done(quellit::UpdateWorker::Outcome outcome, int version, const QString& detail,
              const QString& reason);

  private:
    using Handler = std::function<void(QNetworkReply*)>;

    QNetworkReply* fetch(const QUrl& url, qint64 limit, Handler handler);
    void verifyDescriptor(const QByteArray& descriptor, const QByteArray& signature);
    void nextFile();
    void onFileFinished(QNetworkReply* reply, bool oversize);
    void onAuthenticationRequired(QNetworkReply* reply, QAuthenticator* authenticator);
    bool askedForPassword(QNetworkReply* reply);
    void fail(Outcome outcome, const QString& name, const QString& reason = {});

    QNetworkAccessManager* m_nam = nullptr;
    Job m_job;
    std::optional<UpdateDescriptor> m_offer;
    std::unique_ptr<UpdateInstaller> m_installer;
    qsizetype m_next = 0;
    bool m_downloading = false;
    QString m_user;
    QString m_password;
};

} // namespace quellit
