// Answer lines as a server (or anything at the server's address) may send them, through the
// client's streaming answer reader. However the bytes are cut into pieces, the reader must come
// to the same result as when it gets them at once.
#include "protocol/AnswerReader.h"

#include <cstdio>
#include <cstdlib>

using quellit::protocol::AnswerReader;

namespace {

struct Outcome {
    AnswerReader::Status status;
    qsizetype used = 0;
    QString failure;
    bool idIsNull = false;
    qint64 id = 0;
    bool isError = false;
    int errorCode = 0;
    QString errorMessage;
    bool hasDatasets = false;
    QJsonValue result;
    QList<QStringList> columns;
    QList<QList<QString>> cells;

    bool operator==(const Outcome&) const = default;
};

// Feeds the bytes in pieces of `piece` bytes (all at once for 0).
Outcome read(QByteArrayView bytes, qsizetype piece) {
    AnswerReader reader;
    Outcome o;
    while (o.used < bytes.size() && reader.status() == AnswerReader::Status::Incomplete) {
        const qsizetype n =
            piece == 0 ? bytes.size() - o.used : std::min(piece, bytes.size() - o.used);
        const qsizetype took = reader.feed(bytes.sliced(o.used, n));
        if (took < 0 || took > n)
            std::abort();
        o.used += took;
        if (took < n && reader.status() == AnswerReader::Status::Incomplete)
            std::abort(); // it may stop early only when done
    }
    o.status = reader.status();
    if (o.status == AnswerReader::Status::Failed) {
        o.used = 0; // what earlier pieces took is no measure after a failure
        o.failure = reader.failure();
        if (o.failure.isEmpty())
            std::abort();
        return o;
    }
    if (o.status != AnswerReader::Status::Complete)
        return o;
    o.idIsNull = reader.idIsNull();
    o.id = reader.id();
    o.isError = reader.isError();
    o.errorCode = reader.errorCode();
    o.errorMessage = reader.errorMessage();
    o.hasDatasets = reader.hasDatasets();
    o.result = reader.result();
    for (const auto& d : reader.takeDatasets()) {
        o.columns << d.columns();
        QList<QString> cells;
        for (qsizetype r = 0; r < d.rowCount(); ++r) {
            for (int c = 0; c < d.columnCount(); ++c)
                cells << (d.isNull(r, c) ? QStringLiteral("<null>") : d.value(r, c));
        }
        o.cells << cells;
    }
    return o;
}

[[noreturn]] void differ(const Outcome& a, const Outcome& b) {
    std::fprintf(stderr, "whole: status %d used %lld failure \"%s\"\npieces: status %d used %lld "
                         "failure \"%s\"\n",
                 int(a.status), qlonglong(a.used), qPrintable(a.failure), int(b.status),
                 qlonglong(b.used), qPrintable(b.failure));
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // The first byte picks the piece size; the rest is the line.
    const qsizetype piece = 1 + data[0] % 7;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size) - 1);
    const Outcome whole = read(bytes, 0);
    if (const Outcome pieces = read(bytes, piece); !(pieces == whole))
        differ(whole, pieces);
    if (bytes.size() < 4096) {
        if (const Outcome bytewise = read(bytes, 1); !(bytewise == whole))
            differ(whole, bytewise);
    }
    return 0;
}
