/*
 * Drives the server as a line-based JSON-RPC client over a real TCP socket. connectTo opens the
 * socket first; each call then writes one compact request line with the next id and blocks for one
 * answer line. select wraps the Select_Data method, and the static helpers pull datasets, rows and
 * error codes out of an answer. All calls share the socket and the id counter, so answers are read
 * in the order their requests were sent.
 */
#pragma once

#include "tests/support/TestServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

// A bare JSON-RPC line client over a real socket, so tests see exactly what the server sends.
class RpcLine final {
  public:
    bool connectTo(quint16 port) {
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        return socket.waitForConnected(5000);
    }

    void sendRaw(const QByteArray& line) {
        socket.write(line);
        socket.flush();
        // Loops until the write buffer is empty, but stops as soon as a wait times out, which can
        // leave bytes unsent.
        while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(5000)) {
        }
    }

    // The next answer line as an object; an empty object when none came in time.
    QJsonObject readAnswer(int timeoutMs = 10000) {
        // Each wait may take up to timeoutMs, so an answer that arrives in several pieces can take
        // longer than timeoutMs in total.
        while (!socket.canReadLine()) {
            if (!socket.waitForReadyRead(timeoutMs))
                return {};
        }
        // A line that is not a JSON object also yields an empty object, just like a timeout.
        return QJsonDocument::fromJson(socket.readLine()).object();
    }

    // One request line, as the client writes it.
    static QByteArray requestLine(const QJsonValue& requestId, const QString& method,
                                  const QJsonValue& param) {
        const QJsonObject request{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                                  {QStringLiteral("id"), requestId},
                                  {QStringLiteral("method"), method},
                                  {QStringLiteral("params"), QJsonArray{param}}};
        return QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n';
    }

    QJsonObject call(const QString& method, const QJsonValue& param) {
        // Pre-increment makes the first request id 1, and each later call on this client uses the
        // next number.
        sendRaw(requestLine(++id, method, param));
        return readAnswer();
    }

    QJsonObject select(const QString& statement) {
        return call(QStringLiteral("TServerMethods.Select_Data"), statement);
    }

    // Dataset `index` of a Select_Data answer.
    static QJsonObject dataset(const QJsonObject& answer, int index = 0) {
        // Lookups on absent keys or an out-of-range index give an undefined value, so a missing
        // dataset comes back as an empty object.
        return answer[QLatin1String("result")][QLatin1String("datasets")][index].toObject();
    }
    static QJsonArray rows(const QJsonObject& answer, int index = 0) {
        return dataset(answer, index)[QLatin1String("rows")].toArray();
    }
    static int errorCode(const QJsonObject& answer) {
        // An answer without an error object yields 0.
        return answer[QLatin1String("error")][QLatin1String("code")].toInt();
    }

    bool login(const QString& name, const QString& password) {
        const auto answer = select(
            QStringLiteral("Select * from Suser_Tb where Suser_Name=\"%1\" and  Suser_Pass=\"%2\"")
                .arg(name, password));
        // Login succeeds only when the user query returns exactly one row; zero rows and several
        // rows both count as a failure.
        return rows(answer).size() == 1;
    }

    QTcpSocket socket;
    int id = 0;
};
