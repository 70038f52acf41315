#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace quellit::meterserver {

// One request line read as JSON-RPC 2.0: the id to answer with (as the client wrote it), the
// method and its one text parameter when it has exactly one.
struct Request {
    QByteArray id = QByteArrayLiteral("null");
    bool notification = false; // no id: carried out, never answered
    QString method;
    std::optional<QString> argument;
};

// A line that is no usable request; answered with this code and text under `id`.
struct RequestError {
    QByteArray id = QByteArrayLiteral("null");
    int code = 0;
    QString message;
};

// The usual request, {"id":7,"jsonrpc":"2.0","method":"...","params":["..."]}, is read without
// building a JSON tree; anything else goes through the full parser, which also words the errors.
// Returns false and fills `error` when the line is not a request.
bool readRequest(QByteArrayView line, Request& request, RequestError& error);

} // namespace quellit::meterserver
