/*
 * Performs the network side of an update in the upgrader's thread. check fetches the descriptor
 * and its .sig file, verifies and parses them, and reports Offered or Nothing. download fetches
 * each offered file in order into an UpdateInstaller, then commits them all. Each step reports
 * through done, and the next step is chosen by the caller. m_job, m_offer and the typed
 * credentials persist between calls, so a retry after a password request can repeat the phase that
 * asked.
 */
#include "platform/update/UpdateWorker.h"

#include "platform/update/UpdateInstaller.h"

#include <QAuthenticator>
#include <QNetworkAccessManager>

namespace quellit {
namespace {

// Caps for the descriptor and signature downloads; a reply that grows past its cap is aborted.
constexpr qint64 DescriptorLimit = 1 << 20;
constexpr qint64 SignatureLimit = 1 << 10;
// The request is aborted when no data moves for 30 s.
constexpr int TransferTimeoutMs = 30000;
// Dynamic property marking a reply that has already been given the typed credentials.
const char* const CredentialsTried = "quellitCredentialsTried";

// Network-level failures mean the connection went away; anything the server answered (not found,
// refused, server error, garbage) means the file is not there as published.
bool connectionLost(QNetworkReply::NetworkError e) {
    // Depends on Qt's error numbering: values below ContentAccessDenied are connection and proxy
    // failures. For example, RemoteHostClosedError counts as lost, while ContentNotFoundError
    // counts as missing.
    return e != QNetworkReply::NoError && e < QNetworkReply::ContentAccessDenied;
}

} // namespace

UpdateWorker::UpdateWorker(QObject* parent) : QObject(parent) {}

UpdateWorker::~UpdateWorker() = default;

QNetworkReply* UpdateWorker::fetch(const QUrl& url, qint64 limit, Handler handler) {
    // Created on the first fetch, after the worker was moved, so the manager belongs to the
    // worker's thread.
    if (!m_nam) {
        m_nam = new QNetworkAccessManager(this);
        connect(m_nam, &QNetworkAccessManager::authenticationRequired, this,
                &UpdateWorker::onAuthenticationRequired);
    }
    QNetworkRequest request(url);
    request.setTransferTimeout(TransferTimeoutMs);
    // AlwaysNetwork keeps a cached descriptor or file from being reused.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    QNetworkReply* reply = m_nam->get(request);
    // A limit of 0 means no cap; file downloads pass 0 and rely on the installer's size check
    // instead.
    if (limit > 0) {
        connect(reply, &QNetworkReply::downloadProgress, reply, [reply, limit](qint64 received) {
            if (received > limit)
                reply->abort();
        });
    }
    connect(reply, &QNetworkReply::finished, this, [reply, handler = std::move(handler)] {
        // deleteLater is queued, so the handler can still read the reply.
        reply->deleteLater();
        handler(reply);
    });
    return reply;
}

bool UpdateWorker::askedForPassword(QNetworkReply* reply) {
    if (reply->error() != QNetworkReply::AuthenticationRequiredError)
        return false;
    // The realm comes from onAuthenticationRequired, which stored it on the reply.
    emit done(Outcome::PasswordRequired, 0, reply->property("quellitRealm").toString(), {});
    return true;
}

void UpdateWorker::onAuthenticationRequired(QNetworkReply* reply, QAuthenticator* authenticator) {
    reply->setProperty("quellitRealm", authenticator->realm());
    // Offer what the operator typed once per request; a refusal goes back to the operator.
    if (m_user.isEmpty() || reply->property(CredentialsTried).toBool())
        return;
    reply->setProperty(CredentialsTried, true);
    authenticator->setUser(m_user);
    authenticator->setPassword(m_password);
}

void UpdateWorker::retryWithCredentials(const QString& user, const QString& password) {
    m_user = user;
    m_password = password;
    // Repeats the whole phase that asked: a download restarts from its first file, and a check
    // starts over.
    if (m_downloading)
        download();
    else
        check(m_job);
}

void UpdateWorker::check(const Job& job) {
    // The job is kept so retries and later steps reuse it; any earlier offer is dropped.
    m_job = job;
    m_offer.reset();
    m_downloading = false;
    fetch(job.infoUrl, DescriptorLimit, [this](QNetworkReply* reply) {
        if (askedForPassword(reply))
            return;
        if (reply->error() != QNetworkReply::NoError) {
            emit done(Outcome::Nothing, 0, {}, {});
            return;
        }
        const QByteArray descriptor = reply->readAll();
        QUrl sigUrl = m_job.infoUrl;
        // Appends to the path, so /client/update.json is signed by /client/update.json.sig; any
        // query is kept.
        sigUrl.setPath(sigUrl.path() + QStringLiteral(".sig"));
        fetch(sigUrl, SignatureLimit, [this, descriptor](QNetworkReply* sigReply) {
            if (askedForPassword(sigReply))
                return;
            // A missing or failed signature becomes an empty one, which fails verification and
            // ends quietly as Nothing.
            verifyDescriptor(descriptor, sigReply->error() == QNetworkReply::NoError
                                             ? sigReply->readAll()
                                             : QByteArray());
        });
    });
}

void UpdateWorker::verifyDescriptor(const QByteArray& descriptor, const QByteArray& signature) {
    // The signature is checked on the raw bytes before any parsing.
    if (!updateSignatureValid(descriptor, signature, m_job.publicKey)) {
        emit done(Outcome::Nothing, 0, {}, {});
        return;
    }
    auto offer = UpdateDescriptor::parse(descriptor, m_job.infoUrl);
    // Only a strictly newer version is offered: with current version 1, an offer of 1 gives
    // Nothing.
    if (!offer || offer->version <= m_job.currentVersion) {
        emit done(Outcome::Nothing, 0, {}, {});
        return;
    }
    m_offer = std::move(offer);
    emit done(Outcome::Offered, m_offer->version, m_offer->message, {});
}

void UpdateWorker::download() {
    // download without a standing offer reports Nothing.
    if (!m_offer) {
        emit done(Outcome::Nothing, 0, {}, {});
        return;
    }
    m_downloading = true;
    // A fresh installer per download; replacing the old one removes its staged files.
    m_installer = std::make_unique<UpdateInstaller>(m_job.installDir);
    m_next = 0;
    nextFile();
}

void UpdateWorker::fail(Outcome outcome, const QString& name, const QString& reason) {
    m_installer.reset(); // removes whatever was staged
    emit done(outcome, 0, name, reason);
}

void UpdateWorker::nextFile() {
    // All files are staged and checked, so commit is attempted.
    if (m_next == m_offer->files.size()) {
        QString failedName, error;
        if (!m_installer->commit(&failedName, &error)) {
            fail(Outcome::InstallFailed, failedName, error);
            return;
        }
        m_installer.reset();
        m_downloading = false;
        emit done(Outcome::Installed, m_offer->version, {}, {});
        return;
    }
    const UpdateFile& file = m_offer->files.at(m_next);
    QString error;
    if (!m_installer->begin(file, &error)) {
        fail(Outcome::InstallFailed, file.name, error);
        return;
    }
    // Shared by the readyRead and finished handlers, because the abort below also ends in
    // finished.
    auto oversize = std::make_shared<bool>(false);
    auto* reply = fetch(file.url, 0, [this, oversize](QNetworkReply* finished) {
        onFileFinished(finished, *oversize);
    });
    // Streamed to disk as it arrives: an update file may be large.
    connect(reply, &QNetworkReply::readyRead, this, [this, reply, oversize] {
        // Once too many bytes have arrived, further data is ignored, and the aborted reply
        // finishes with oversize set.
        if (!*oversize && !m_installer->append(reply->readAll())) {
            *oversize = true;
            reply->abort();
        }
    });
}

void UpdateWorker::onFileFinished(QNetworkReply* reply, bool oversize) {
    const UpdateFile& file = m_offer->files.at(m_next);
    if (oversize) {
        fail(Outcome::FileMissing, file.name);
        return;
    }
    // Dropping the installer discards what was staged; the retry starts again from the first file.
    if (askedForPassword(reply)) {
        m_installer.reset();
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        fail(connectionLost(reply->error()) ? Outcome::ConnectionLost : Outcome::FileMissing,
             file.name);
        return;
    }
    // Bytes that arrived after the last readyRead are still in the reply and are taken here.
    if (reply->bytesAvailable() > 0 && !m_installer->append(reply->readAll())) {
        fail(Outcome::FileMissing, file.name);
        return;
    }
    QString error;
    switch (m_installer->finish(&error)) {
    // A wrong size or hash is reported to the operator as a missing or damaged file.
    case UpdateInstaller::Check::Damaged:
        fail(Outcome::FileMissing, file.name);
        return;
    case UpdateInstaller::Check::WriteFailed:
        fail(Outcome::InstallFailed, file.name, error);
        return;
    case UpdateInstaller::Check::Good:
        // Each good file starts the next, so the files download one at a time.
        ++m_next;
        nextFile();
        return;
    }
}

} // namespace quellit
