/*
 * Implements AnswerWriter by building the answer in a growable byte buffer that is handed to the
 * sink in chunks. The begin and end calls write fixed JSON punctuation, and separate() with the
 * first-flags puts commas between elements. Cell and column writers reserve worst-case room, then
 * write through a raw pointer and advance m_size only by what they wrote. The expected order is
 * beginDatasets, then for each dataset beginDataset, columns, beginRows, rows of cells and
 * endDataset, and finally endDatasets, which ends the line and flushes.
 */
#include "protocol/AnswerWriter.h"

#include <algorithm>
#include <cstring>

namespace quellit::protocol {

namespace {

constexpr char Hex[] = "0123456789abcdef";

// An empty QByteArray or view has a null data pointer, and memcpy from null is undefined even
// for zero bytes: empty cells and names are common (an empty account name, an empty text).
char* copyBytes(char* out, const char* from, qsizetype size) {
    if (size > 0)
        std::memcpy(out, from, size_t(size));
    return out + size;
}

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
        // The second-byte range rejects overlong and out-of-range forms: after 0xE0 it must be at
        // least 0xA0, 0xED stops at 0x9F to exclude UTF-16 surrogates, 0xF0 needs at least 0x90,
        // and 0xF4 stops at 0x8F so nothing exceeds U+10FFFF.
        low = b0 == 0xE0 ? 0xA0 : 0x80;
        high = b0 == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        low = b0 == 0xF0 ? 0x90 : 0x80;
        high = b0 == 0xF4 ? 0x8F : 0xBF;
    } else {
        // Stray continuation bytes (0x80–0xBF) and leads from 0xF5 up land here.
        return 0;
    }
    // A sequence cut off by the end of the data counts as broken.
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

// Writes `utf8` as the inside of a JSON string at `out`, which has room for 6 bytes per input
// byte; returns the end. Text that is not UTF-8 (stored by some other tool) must not spoil the
// whole answer: a broken byte becomes U+FFFD.
char* writeEscaped(char* out, const char* data, qsizetype size) {
    qsizetype plainFrom = 0;
    const auto copyPlain = [&](qsizetype upTo) {
        out = copyBytes(out, data + plainFrom, upTo - plainFrom);
    };
    for (qsizetype i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        if (c >= 0x80) {
            // A valid sequence stays in the plain run. For example, C3 A9 gives length 2, and i
            // skips the A9.
            const qsizetype length = validSequenceLength(data + i, size - i);
            if (length > 0) {
                i += length - 1;
                continue;
            }
            copyPlain(i);
            plainFrom = i + 1;
            std::memcpy(out, "\\ufffd", 6);
            out += 6;
            continue;
        }
        if (!needsEscape(c))
            continue;
        copyPlain(i);
        plainFrom = i + 1;
        *out++ = '\\';
        switch (c) {
        case '"':
            *out++ = '"';
            break;
        case '\\':
            *out++ = '\\';
            break;
        case '\n':
            *out++ = 'n';
            break;
        case '\r':
            *out++ = 'r';
            break;
        case '\t':
            *out++ = 't';
            break;
        default:
            *out++ = 'u';
            *out++ = '0';
            *out++ = '0';
            *out++ = Hex[c >> 4];
            *out++ = Hex[c & 0xf];
        }
    }
    // Copies the run of plain bytes still pending after the last escape.
    copyPlain(size);
    return out;
}

} // namespace

AnswerWriter::AnswerWriter(Sink sink, qsizetype chunkBytes)
    : m_sink(std::move(sink)), m_chunkBytes(chunkBytes) {
    // Most answers are a few hundred bytes: start small, grow once for the long ones.
    m_buffer.resize(std::min<qsizetype>(m_chunkBytes, 8 * 1024) + 1024);
}

void AnswerWriter::grow(qsizetype bytes) {
    // The buffer doubles unless one write needs more. For example, with a 9216-byte buffer, m_size
    // 9000 and 70000 bytes requested, it becomes 79000.
    m_buffer.resize(std::max(m_buffer.size() * 2, m_size + bytes));
}

void AnswerWriter::put(QByteArrayView bytes) {
    copyBytes(room(bytes.size()), bytes.data(), bytes.size());
    m_size += bytes.size();
}

void AnswerWriter::beginDatasets(QByteArrayView rawId) {
    put(R"({"jsonrpc":"2.0","id":)");
    put(rawId);
    put(R"(,"result":{"datasets":[)");
    m_firstDataset = true;
}

void AnswerWriter::beginDataset() {
    separate(m_firstDataset);
    put(R"({"columns":[)");
    m_firstColumn = true;
}

void AnswerWriter::column(QByteArrayView utf8Name) {
    separate(m_firstColumn);
    // Reserves the worst case: 6 bytes per input byte plus two quotes. Only the bytes actually
    // written are counted.
    char* out = room(utf8Name.size() * 6 + 2);
    char* const begin = out;
    *out++ = '"';
    out = writeEscaped(out, utf8Name.data(), utf8Name.size());
    *out++ = '"';
    m_size += out - begin;
}

void AnswerWriter::beginRows() {
    put(R"(],"rows":[)");
    m_firstRow = true;
}

void AnswerWriter::beginRow() {
    separate(m_firstRow);
    put('[');
    m_firstCell = true;
}

void AnswerWriter::cell(QByteArrayView utf8) {
    // The extra byte over column() covers the comma, which is written here rather than through
    // separate() so that one room() call serves the whole cell.
    char* out = room(utf8.size() * 6 + 3);
    char* const begin = out;
    if (!m_firstCell)
        *out++ = ',';
    m_firstCell = false;
    *out++ = '"';
    out = writeEscaped(out, utf8.data(), utf8.size());
    *out++ = '"';
    m_size += out - begin;
}

void AnswerWriter::plainCell(QByteArrayView ascii) {
    char* out = room(ascii.size() + 3);
    char* const begin = out;
    if (!m_firstCell)
        *out++ = ',';
    m_firstCell = false;
    *out++ = '"';
    out = copyBytes(out, ascii.data(), ascii.size());
    *out++ = '"';
    m_size += out - begin;
}

void AnswerWriter::nullCell() {
    separate(m_firstCell);
    put("null");
}

void AnswerWriter::endRow() {
    put(']');
    // Flushing only between rows means a chunk can exceed chunkBytes by up to one row.
    maybeFlush();
}

void AnswerWriter::endDataset() {
    put("]}");
}

void AnswerWriter::endDatasets() {
    put("]}}\n");
    flush();
}

// Bytes already handed to the sink stay sent, and started() keeps its value.
void AnswerWriter::discard() {
    m_size = 0;
}

void AnswerWriter::maybeFlush() {
    if (m_size >= m_chunkBytes)
        flush();
}

void AnswerWriter::flush() {
    if (m_size == 0)
        return;
    // m_started and m_size change before the sink runs, so a sink that throws leaves an empty
    // buffer and started() true.
    m_started = true;
    const qsizetype size = std::exchange(m_size, 0);
    m_sink(QByteArrayView(m_buffer.constData(), size));
}

QByteArray AnswerWriter::resultLine(QByteArrayView rawId, QByteArrayView jsonValue) {
    QByteArray out;
    // The fixed text is 34 bytes, so 40 leaves a little spare and no reallocation is needed.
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
    const qsizetype at = out.size();
    // Grows by the worst case, then shrinks to what was written. For example, the 2 bytes a"
    // reserve 14 and end as "a\"", which is 5 bytes.
    out.resize(at + utf8.size() * 6 + 2);
    char* begin = out.data() + at;
    *begin = '"';
    char* end = writeEscaped(begin + 1, utf8.data(), utf8.size());
    *end++ = '"';
    out.resize(end - out.constData());
}

QByteArray AnswerWriter::jsonString(QStringView text) {
    QByteArray out;
    appendString(out, text.toUtf8());
    return out;
}

} // namespace quellit::protocol
