#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <functional>

namespace quellit::protocol {

// Server side of the answer format: writes one JSON Lines answer straight into a sink, in chunks,
// so a long dataset list never exists as a JSON tree or as one buffer. Every cell is written as a
// JSON string or null. The sink may throw to abandon the answer (client gone).
class AnswerWriter final {
  public:
    using Sink = std::function<void(QByteArrayView)>;

    explicit AnswerWriter(Sink sink, qsizetype chunkBytes = 256 * 1024);

    // {"jsonrpc":"2.0","id":<rawId>,"result":{"datasets":[ ... ]}}
    void beginDatasets(QByteArrayView rawId);
    void beginDataset();
    void column(QByteArrayView utf8Name);
    void beginRows();
    void beginRow();
    void cell(QByteArrayView utf8);
    // A cell known to need no escaping (the digits, sign, point and exponent of a number).
    void plainCell(QByteArrayView ascii);
    // The same, written in place by write(char* at), which returns the end and writes at most
    // maxBytes: a number then goes straight into the answer.
    template <typename Write> void plainCellInPlace(qsizetype maxBytes, Write write) {
        char* out = room(maxBytes + 3);
        char* const begin = out;
        if (!m_firstCell)
            *out++ = ',';
        m_firstCell = false;
        *out++ = '"';
        out = write(out);
        *out++ = '"';
        m_size += out - begin;
    }
    void nullCell();
    void endRow();
    void endDataset();
    void endDatasets(); // ends the line and hands everything left to the sink

    // True once bytes of this answer have left through the sink: an error can then no longer be
    // answered on this line, and the caller must close the connection instead.
    bool started() const { return m_started; }
    void discard(); // drops what has not been handed to the sink yet

    static QByteArray resultLine(QByteArrayView rawId, QByteArrayView jsonValue);
    static QByteArray errorLine(QByteArrayView rawId, int code, const QString& message);
    static void appendString(QByteArray& out, QByteArrayView utf8);
    static QByteArray jsonString(QStringView text);

  private:
    void maybeFlush();
    void flush();

    // The buffer is written through a raw pointer: a million-row answer has tens of millions of
    // cells, and QByteArray::append's checks per piece cost more than the copying.
    char* room(qsizetype bytes) {
        if (m_size + bytes > m_buffer.size())
            grow(bytes);
        return m_buffer.data() + m_size;
    }
    void grow(qsizetype bytes);
    void put(char c) {
        *room(1) = c;
        ++m_size;
    }
    void put(QByteArrayView bytes);
    // A comma before every element of a list but its first.
    void separate(bool& first) {
        if (!first)
            put(',');
        first = false;
    }

    Sink m_sink;
    qsizetype m_chunkBytes;
    QByteArray m_buffer; // m_size bytes of it are the answer's pending part
    qsizetype m_size = 0;
    bool m_started = false;
    bool m_firstDataset = true;
    bool m_firstColumn = true;
    bool m_firstRow = true;
    bool m_firstCell = true;
};

} // namespace quellit::protocol
