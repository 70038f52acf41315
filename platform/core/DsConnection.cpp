#include "platform/core/DsConnection.h"

#include "platform/core/Error.h"
#include "platform/core/TlsLine.h"
#include "protocol/AnswerReader.h"
#include "protocol/Rpc.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace quellit {

namespace {

// An unreachable host must not freeze the window for the whole call timeout.
constexpr int ConnectWaitCapMs = 10000;
constexpr qsizetype ReadChunk = 256 * 1024;

int connectWaitMs(int timeoutMs) {
    return timeoutMs < 0 ? ConnectWaitCapMs : std::min(timeoutMs, ConnectWaitCapMs);
}

// The server's error answer becomes the operator's message.
void throwServerError(const protocol::AnswerReader& reader) {
    if (!reader.isError())
        return;
    throw Error(reader.errorMessage().isEmpty()
                    ? QCoreApplication::translate("DsConnection", "服务器报告错误 %1。")
                          .arg(reader.errorCode())
                    : reader.errorMessage());
}

QString seconds(int ms) {
    return QString::number(ms / 1000.0, 'g', 3);
}

// Fingerprints compare without separators and letter case, as people copy them.
QString normalisedFingerprint(QString text) {
    return text.remove(QLatin1Char(':')).remove(QLatin1Char(' ')).trimmed().toUpper();
}

// The line broke before any byte of the answer came: the server cannot have answered, and a
// request that only reads may be sent again on a new line.
class LineLostBeforeAnswer final : public Error {
  public:
    using Error::Error;
};

// A password change that reached the server before the line broke must not run twice.
bool repeatable(const QString& method) {
    return method != QLatin1String(protocol::Method::DataCommand) &&
           method != QLatin1String(protocol::Method::SessionResume);
}

} // namespace

DsConnection::DsConnection(QObject* parent) : QObject(parent) {}

DsConnection::~DsConnection() = default;

bool DsConnection::connected() const {
    if (m_tls)
        return m_tls->open();
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

bool DsConnection::reallyOpen() const {
    if (!connected())
        return false;
    if (m_tls)
        return m_tls->idle();
    // Between calls the socket is not read, so a server that closed an idle connection is
    // noticed only here. Anything waiting unasked can only be the server's parting words.
    if (m_socket->bytesAvailable() > 0)
        return false;
    char byte = 0;
    const auto n = ::recv(int(m_socket->socketDescriptor()), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

void DsConnection::open() {
    if (reallyOpen())
        return;
    dropSocket(); // a socket the server dropped is not worth keeping

    const QString host = param(QStringLiteral("HostName")).trimmed();
    const QString portText = param(QStringLiteral("Port"));
    bool ok = false;
    const uint port = portText.trimmed().toUInt(&ok);
    if (!ok || port == 0 || port > 65535)
        throw Error(QCoreApplication::translate("DsConnection",
                                                "服务器端口“%1”无效：应为 1 到 65535 之间的数字。")
                        .arg(portText));
    if (host.isEmpty())
        throw Error(QCoreApplication::translate("DsConnection", "没有设置服务器地址。"));

    const bool tls = param(QStringLiteral("Tls")).trimmed() == QLatin1String("1");
    std::unique_ptr<TlsLine> line = tls ? tlsLine() : nullptr;
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(host, quint16(port));
    if (!socket->waitForConnected(connectWaitMs(m_timeoutMs))) {
        setReachable(false);
        const QString reason = socket->error() == QAbstractSocket::SocketTimeoutError
                                   ? QCoreApplication::translate("DsConnection", "%1 秒内没有应答")
                                         .arg(seconds(connectWaitMs(m_timeoutMs)))
                                   : socket->errorString();
        throw Error(QCoreApplication::translate("DsConnection", "无法连接服务器 %1:%2：%3")
                        .arg(host, portText.trimmed(), reason));
    }
    // Each request is one small write followed by a wait for its answer: it must leave at once
    // rather than wait for Nagle's algorithm.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (tls) {
        handshake(*line, *socket, host, portText.trimmed());
        m_tls = std::move(line);
    } else {
        m_socket = std::move(socket);
    }
    m_pending.clear();
    if (!tls && serverWantsEncryption()) {
        // Nothing secret has crossed the line: the probe was the only request.
        close();
        if (!m_switchHook || !m_switchHook(host, portText.trimmed()))
            throw SwitchDeclined(
                QCoreApplication::translate(
                    "DsConnection", "服务器 %1:%2 只接受加密连接。请在服务器设置中打开加密。")
                    .arg(host, portText.trimmed()));
        setParam(QStringLiteral("Tls"), QStringLiteral("1"));
        open();
        return;
    }
    m_wanted = true;
    if (!m_sessionToken.isEmpty())
        resumeSession();
    setReachable(true);
}

bool DsConnection::serverWantsEncryption() {
    protocol::AnswerReader reader;
    // Needs no login and carries nothing; a server from before it answers with an error, which
    // is as good: it does not encrypt either.
    exchangeOnce(QString::fromLatin1(protocol::Method::ServerHealth), QString(), reader);
    if (reader.isError() && reader.errorCode() == protocol::ErrorCode::ServerBusy) {
        dropSocket();
        throwServerError(reader);
    }
    return reader.isError() && reader.errorCode() == protocol::ErrorCode::EncryptionMismatch;
}

void DsConnection::reconnectIfDropped() {
    if (m_wanted && !reallyOpen())
        open();
}

void DsConnection::setReachable(bool reachable) {
    if (m_reachable == reachable)
        return;
    m_reachable = reachable;
    emit reachableChanged(reachable);
}

bool DsConnection::encrypted() const {
    return m_tls != nullptr;
}

QString DsConnection::fingerprintOf(const QByteArray& derCertificate) {
    return QString::fromLatin1(
        QCryptographicHash::hash(derCertificate, QCryptographicHash::Sha256).toHex(':').toUpper());
}

std::unique_ptr<TlsLine> DsConnection::tlsLine() const {
    auto line = std::make_unique<TlsLine>();
    const QString caFile = param(QStringLiteral("CaFile")).trimmed();
    // Without a CA file the pin, not a CA, vouches for the server: checked after the handshake.
    if (!caFile.isEmpty() && !line->useCaFile(caFile))
        throw Error(QCoreApplication::translate("DsConnection", "无法读取证书颁发机构文件“%1”。")
                        .arg(caFile));
    return line;
}

void DsConnection::handshake(TlsLine& line, QTcpSocket& socket, const QString& host,
                             const QString& portText) {
    // The line owns the descriptor from here on; the socket object lets go of its own copy
    // without touching the connection, and so never reads a byte meant for the line.
    const int fd = ::dup(int(socket.socketDescriptor()));
    socket.abort();
    if (fd < 0)
        throw Error(
            QCoreApplication::translate("DsConnection", "无法与服务器 %1:%2 建立加密连接：%3")
                .arg(host, portText, qt_error_string(errno)));
    QString reason;
    switch (line.handshake(fd, host, connectWaitMs(m_timeoutMs))) {
    case TlsLine::Handshake::Done:
        if (!line.checksCa())
            checkPin(line, host, portText);
        return;
    case TlsLine::Handshake::PlainPeer:
        // It answered in plain text: nothing secret has been sent, and nothing will be.
        throw TrustError(QCoreApplication::translate(
                             "DsConnection",
                             "服务器 %1:%2 不加密连接，登录信息没有发送。请让管理员为服务器配置"
                             "证书，或在服务器设置中关闭加密。")
                             .arg(host, portText));
    case TlsLine::Handshake::Untrusted:
        throw TrustError(
            QCoreApplication::translate("DsConnection",
                                        "无法与服务器 %1:%2 建立加密连接：服务器证书不可信：%3")
                .arg(host, portText, line.failure()));
    case TlsLine::Handshake::TimedOut:
        reason = QCoreApplication::translate("DsConnection", "%1 秒内没有应答")
                     .arg(seconds(connectWaitMs(m_timeoutMs)));
        break;
    case TlsLine::Handshake::Failed:
        reason = line.failure();
        break;
    }
    throw Error(QCoreApplication::translate("DsConnection", "无法与服务器 %1:%2 建立加密连接：%3")
                    .arg(host, portText, reason));
}

void DsConnection::checkPin(const TlsLine& line, const QString& host, const QString& portText) {
    const QString seen = fingerprintOf(line.peerCertificate());
    const QString pinned = param(QStringLiteral("Fingerprint"));
    if (!pinned.trimmed().isEmpty()) {
        if (normalisedFingerprint(pinned) == normalisedFingerprint(seen))
            return;
        throw TrustError(
            QCoreApplication::translate(
                "DsConnection",
                "服务器 %1:%2 的证书与记住的不同，连接已拒绝。\n记住的指纹：%3\n现在的"
                "指纹：%4\n如果管理员更换了证书，请核对新指纹后在服务器设置中忘记旧指纹。")
                .arg(host, portText, pinned.trimmed(), seen));
    }
    if (!m_trustHook || !m_trustHook(host, portText, seen))
        throw Error(
            QCoreApplication::translate("DsConnection", "没有信任服务器 %1:%2 的证书，连接已断开。")
                .arg(host, portText));
    setParam(QStringLiteral("Fingerprint"), seen);
}

QString DsConnection::lineError() const {
    return m_tls ? m_tls->failure() : m_socket->errorString();
}

void DsConnection::resumeSession() {
    protocol::AnswerReader reader;
    // A broken line closes the connection and throws; an answer of any kind comes back here.
    exchangeOnce(QString::fromLatin1(protocol::Method::SessionResume), m_sessionToken, reader);
    if (reader.isError() && reader.errorCode() == protocol::ErrorCode::ServerBusy) {
        // Turned away, not refused: the session stays for the next open.
        dropSocket();
        throwServerError(reader);
    }
    // Otherwise a refusal of any kind means logging in again.
    if (reader.isError() || !reader.result().isBool() || !reader.result().toBool())
        m_sessionToken.clear();
}

void DsConnection::close() {
    m_wanted = false;
    dropSocket();
}

void DsConnection::dropSocket() {
    if (m_socket) {
        m_socket->abort();
        m_socket.reset();
    }
    m_tls.reset();
    m_pending.clear();
}

void DsConnection::failAndClose(const QString& text) {
    dropSocket();
    throw Error(text);
}

void DsConnection::exchange(const QString& method, const QJsonValue& argument,
                            protocol::AnswerReader& reader, bool mayRepeat) {
    reconnectIfDropped();
    try {
        exchangeOnce(method, argument, reader);
    } catch (const LineLostBeforeAnswer& lost) {
        if (!mayRepeat || !m_wanted || !repeatable(method))
            throw Error(lost.text());
        try {
            open();
        } catch (const TrustError&) {
            throw; // the server now encrypts: that, not the lost line, is the news
        } catch (const Error&) {
            // Still gone: the operator learns what happened to the call, not to the retry.
            throw Error(lost.text());
        }
        exchangeOnce(method, argument, reader);
    }
}

void DsConnection::exchangeOnce(const QString& method, const QJsonValue& argument,
                                protocol::AnswerReader& reader) {
    if (!connected())
        throw Error(QCoreApplication::translate(
            "DsConnection",
            "Connection cannot be nil.  Make sure the connection has been opened."));

    const qint64 id = m_nextId++;
    const QJsonObject request{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                              {QStringLiteral("id"), id},
                              {QStringLiteral("method"), method},
                              {QStringLiteral("params"), QJsonArray{argument}}};
    QByteArray line = QJsonDocument(request).toJson(QJsonDocument::Compact);
    line += '\n';
    if (line.size() > protocol::MaxRequestLine)
        throw Error(QCoreApplication::translate("DsConnection",
                                                "请求太长（%1 字节），服务器最多接受 %2 字节。")
                        .arg(line.size())
                        .arg(protocol::MaxRequestLine));

    bool answerBegun = false;
    const auto lost = [this, &answerBegun] {
        const QString text = QCoreApplication::translate("DsConnection", "与服务器的连接已断开：%1")
                                 .arg(lineError());
        if (answerBegun)
            failAndClose(text);
        dropSocket();
        throw LineLostBeforeAnswer(text);
    };
    const auto timedOut = [this] {
        setReachable(false);
        failAndClose(
            QCoreApplication::translate("DsConnection", "服务器 %1 秒内没有应答，连接已关闭。")
                .arg(seconds(m_timeoutMs)));
    };

    QDeadlineTimer deadline(m_timeoutMs);
    if (m_tls) {
        const TlsLine::Result written = m_tls->write(line, deadline);
        if (written == TlsLine::Result::Lost)
            lost();
        if (written == TlsLine::Result::TimedOut)
            timedOut();
    } else if (m_socket->write(line) != line.size()) {
        lost();
    }
    while (!m_tls && m_socket->bytesToWrite() > 0) {
        if (!m_socket->waitForBytesWritten(int(deadline.remainingTime()))) {
            if (m_socket->state() != QAbstractSocket::ConnectedState)
                lost();
            timedOut();
        }
    }

    reader.reset();
    // Feeds bytes to the reader; true once the answer to this request is complete.
    const auto take = [&](QByteArrayView data) {
        while (!data.isEmpty()) {
            qsizetype used = 0;
            try {
                used = reader.feed(data);
            } catch (const std::exception&) {
                failAndClose(
                    QCoreApplication::translate("DsConnection", "服务器的应答太大，无法读取。"));
            }
            if (reader.status() == protocol::AnswerReader::Status::Failed)
                failAndClose(QCoreApplication::translate("DsConnection", "无法读取服务器的应答：%1")
                                 .arg(reader.failure()));
            data = data.sliced(used);
            if (reader.status() == protocol::AnswerReader::Status::Complete) {
                // An id the server could not read comes back null; only one call is under way.
                if (reader.idIsNull() || reader.id() == id) {
                    m_pending = data.toByteArray();
                    return true;
                }
                reader.reset(); // the answer to an earlier request: not ours
            }
        }
        return false;
    };

    if (!m_pending.isEmpty()) {
        answerBegun = true;
        const QByteArray pending = std::exchange(m_pending, {});
        if (take(pending))
            return;
    }
    if (m_chunk.size() != ReadChunk)
        m_chunk.resize(ReadChunk);
    deadline.setRemainingTime(m_timeoutMs);
    qint64 received = 0;
    for (;;) {
        const qint64 n = m_tls ? m_tls->read(m_chunk.data(), m_chunk.size())
                               : m_socket->read(m_chunk.data(), m_chunk.size());
        if (n < 0)
            lost();
        if (n > 0) {
            answerBegun = true;
            // The wait is for silence, not for the whole answer: a large answer that keeps
            // coming is not cut off.
            deadline.setRemainingTime(m_timeoutMs);
            if (take(QByteArrayView(m_chunk.constData(), n)))
                return;
            received += n;
            if (m_receiveHook)
                m_receiveHook(received);
            continue;
        }
        if (m_tls) {
            // Whatever woke the wait, the next read tells: an answer, or why the line broke.
            if (m_tls->waitForReadable(deadline) != TlsLine::Result::Ok)
                timedOut();
            continue;
        }
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            lost();
        if (!m_socket->waitForReadyRead(int(deadline.remainingTime())) &&
            m_socket->bytesAvailable() == 0) {
            if (m_socket->state() != QAbstractSocket::ConnectedState ||
                m_socket->error() == QAbstractSocket::RemoteHostClosedError)
                lost();
            timedOut();
        }
    }
}

QJsonValue DsConnection::call(const QString& method, const QJsonValue& argument) {
    protocol::AnswerReader reader;
    exchange(method, argument, reader);
    throwServerError(reader);
    if (reader.hasDatasets())
        throw Error(QCoreApplication::translate("DsConnection", "服务器对 %1 的应答格式不对。")
                        .arg(method));
    return reader.result();
}

protocol::DatasetList DsConnection::selectData(const QString& statement, bool* resultWasNull) {
    protocol::AnswerReader reader;
    exchange(QString::fromLatin1(protocol::Method::SelectData), statement, reader);
    throwServerError(reader);
    if (resultWasNull)
        *resultWasNull = !reader.hasDatasets() && reader.result().isNull();
    if (!reader.hasDatasets()) {
        if (reader.result().isNull())
            return {};
        throw Error(QCoreApplication::translate("DsConnection", "服务器对 %1 的应答格式不对。")
                        .arg(QString::fromLatin1(protocol::Method::SelectData)));
    }
    protocol::DatasetList datasets = reader.takeDatasets();
    // A login answer carries the session as dataset 1; it belongs to the connection alone.
    if (datasets.size() >= 2 &&
        datasets[1].columns() == QStringList{QString::fromLatin1(protocol::SessionTokenColumn)}) {
        if (datasets[1].rowCount() > 0 && !datasets[1].value(0, 0).isEmpty())
            m_sessionToken = datasets[1].value(0, 0);
        datasets.erase(datasets.begin() + 1);
    }
    return datasets;
}

} // namespace quellit
