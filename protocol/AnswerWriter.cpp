#include "protocol/AnswerWriter.h"

namespace quellit::protocol {

namespace {

constexpr char Hex[] = "0123456789abcdef";

bool needsEscape(unsigned char c) {
    return c < 0x20 || c == '"' || c == '\\';
}

// Length of the well-formed UTF-8 sequence starting at `p` (lead byte >= 0x80), or 0.
qsizetype validSequenceLength(const char* p, qsizetype left) {
    const auto b0 = static_cast<unsigned char>(p[0]);
    qsizetype length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        low = b0 == 0xE0 ? 0xA0 : 0x80;
        high = b0 == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        low = b0 == 0xF0 ? 0x90 : 0x80;
        high = b0 == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (left < length)
        return 0;
    const auto b1 = static_cast<unsigned char>(p[1]);
    if (b1 < low || b1 > high)
        return 0;
    for (qsizetype k = 2; k < length; ++k) {
        const auto b = static_cast<unsigned char>(p[k]);
        if (b < 0x80 || b > 0xBF)
            return 0;
    }
    return length;
}

} // namespace

AnswerWriter::AnswerWriter(Sink sink, qsizetype chunkBytes)
    : m_sink(std::move(sink)), m_chunkBytes(chunkBytes) {
    m_buffer.reserve(m_chunkBytes + 4096);
}

void AnswerWriter::beginDatasets(QByteArrayView rawId) {
    m_buffer.append(R"({"jsonrpc":"2.0","id":)");
    m_buffer.append(rawId);
    m_buffer.append(R"(,"result":{"datasets":[)");
    m_firstDataset = true;
}

void AnswerWriter::beginDataset() {
    separate(m_firstDataset);
    m_buffer.append(R"({"columns":[)");
    m_firstColumn = true;
}

void AnswerWriter::column(QByteArrayView utf8Name) {
    separate(m_firstColumn);
    appendString(m_buffer, utf8Name);
}

void AnswerWriter::beginRows() {
    m_buffer.append(R"(],"rows":[)");
    m_firstRow = true;
}

void AnswerWriter::beginRow() {
    separate(m_firstRow);
    m_buffer.append('[');
    m_firstCell = true;
}

void AnswerWriter::cell(QByteArrayView utf8) {
    separate(m_firstCell);
    appendString(m_buffer, utf8);
}

void AnswerWriter::nullCell() {
    separate(m_firstCell);
    m_buffer.append("null");
}

void AnswerWriter::endRow() {
    m_buffer.append(']');
    maybeFlush();
}

void AnswerWriter::endDataset() {
    m_buffer.append("]}");
}

void AnswerWriter::endDatasets() {
    m_buffer.append("]}}\n");
    flush();
}

void AnswerWriter::discard() {
    m_buffer.clear();
}

void AnswerWriter::maybeFlush() {
    if (m_buffer.size() >= m_chunkBytes)
        flush();
}

void AnswerWriter::flush() {
    if (m_buffer.isEmpty())
        return;
    m_started = true;
    m_sink(m_buffer);
    m_buffer.clear();
}

QByteArray AnswerWriter::resultLine(QByteArrayView rawId, QByteArrayView jsonValue) {
    QByteArray out;
    out.reserve(40 + rawId.size() + jsonValue.size());
    out.append(R"({"jsonrpc":"2.0","id":)");
    out.append(rawId);
    out.append(R"(,"result":)");
    out.append(jsonValue);
    out.append("}\n");
    return out;
}

QByteArray AnswerWriter::errorLine(QByteArrayView rawId, int code, const QString& message) {
    QByteArray out(R"({"jsonrpc":"2.0","id":)");
    out.append(rawId);
    out.append(R"(,"error":{"code":)");
    out.append(QByteArray::number(code));
    out.append(R"(,"message":)");
    appendString(out, message.toUtf8());
    out.append("}}\n");
    return out;
}

void AnswerWriter::appendString(QByteArray& out, QByteArrayView utf8) {
    out.append('"');
    const char* data = utf8.data();
    const qsizetype size = utf8.size();
    qsizetype plainFrom = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        if (c >= 0x80) {
            const qsizetype length = validSequenceLength(data + i, size - i);
            if (length > 0) {
                i += length - 1;
                continue;
            }
            // Text that is not UTF-8 (stored by some other tool) must not spoil the whole
            // answer: the broken byte becomes U+FFFD.
            out.append(data + plainFrom, i - plainFrom);
            plainFrom = i + 1;
            out.append("\\ufffd");
            continue;
        }
        if (!needsEscape(c))
            continue;
        out.append(data + plainFrom, i - plainFrom);
        plainFrom = i + 1;
        switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        default: {
            const char escaped[] = {'\\', 'u', '0', '0', Hex[c >> 4], Hex[c & 0xf]};
            out.append(escaped, sizeof escaped);
        }
        }
    }
    out.append(data + plainFrom, size - plainFrom);
    out.append('"');
}

QByteArray AnswerWriter::jsonString(QStringView text) {
    QByteArray out;
    appendString(out, text.toUtf8());
    return out;
}

} // namespace quellit::protocol
