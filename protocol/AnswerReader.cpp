#include "protocol/AnswerReader.h"

#include <QCoreApplication>

#include <charconv>
#include <string_view>

namespace quellit::protocol {

// What the value about to start stands for, decided by the key or the array it is in.
enum class AnswerReader::Slot : std::uint8_t {
    Root,
    Jsonrpc,
    Id,
    // A scalar result is kept in m_result; an object opens a Result frame that must hold datasets.
    Result,
    Error,
    ErrorCode,
    ErrorMessage,
    Datasets,
    Dataset,
    Columns,
    Column,
    Rows,
    Row,
    Cell,
    // The value is read and dropped; a container opened in this slot becomes a Skip frame.
    Skip,
};

// What an open object or array stands for.
enum class AnswerReader::Role : std::uint8_t {
    Root,
    Error,
    Result,
    Datasets,
    Dataset,
    Columns,
    Rows,
    Row,
    // A Skip frame has no checks when it closes, and each of its elements takes the Skip slot.
    Skip,
};

namespace {

// Keys met, per object whose keys matter.
enum : std::uint8_t {
    // The bits are only compared within one frame's seen byte, so the same value 1 stands for
    // jsonrpc in the root, code in an error object, datasets in a result and columns in a dataset.
    SeenJsonrpc = 1,
    SeenId = 2,
    SeenResult = 4,
    SeenError = 8,
    SeenCode = 1,
    SeenMessage = 2,
    SeenDatasets = 1,
    SeenColumns = 1,
    SeenRows = 2,
};

// Nesting of the answer itself is four levels; deeper only inside values nobody reads.
constexpr std::size_t MaxDepth = 64;

// QT_TRANSLATE_NOOP marks each text for the translation tools; fail translates it under the same
// context.
const char UnexpectedCharacter[] = QT_TRANSLATE_NOOP("AnswerReader", "意外的字符");
const char ControlCharacter[] = QT_TRANSLATE_NOOP("AnswerReader", "字符串中有控制字符");
const char InvalidEscape[] = QT_TRANSLATE_NOOP("AnswerReader", "无效的转义序列");
const char InvalidUtf8[] = QT_TRANSLATE_NOOP("AnswerReader", "无效的 UTF-8 编码");
const char UnpairedSurrogate[] = QT_TRANSLATE_NOOP("AnswerReader", "未配对的 UTF-16 代理项");
const char InvalidNumber[] = QT_TRANSLATE_NOOP("AnswerReader", "无效的数字");
const char InvalidLiteral[] = QT_TRANSLATE_NOOP("AnswerReader", "无效的字面量");
const char DuplicateKey[] = QT_TRANSLATE_NOOP("AnswerReader", "重复的键");
const char LineEndedEarly[] = QT_TRANSLATE_NOOP("AnswerReader", "应答在结束之前断行");
const char NotAnAnswer[] = QT_TRANSLATE_NOOP("AnswerReader", "不是 JSON-RPC 2.0 应答");
const char UnexpectedType[] = QT_TRANSLATE_NOOP("AnswerReader", "值的类型不符");
const char RowLength[] = QT_TRANSLATE_NOOP("AnswerReader", "数据行的值个数与列数不符");
const char NoColumns[] = QT_TRANSLATE_NOOP("AnswerReader", "数据集没有列名");
const char NoDatasets[] = QT_TRANSLATE_NOOP("AnswerReader", "结果中没有数据集列表");
const char NoErrorCode[] = QT_TRANSLATE_NOOP("AnswerReader", "错误对象没有代码");
const char TooDeep[] = QT_TRANSLATE_NOOP("AnswerReader", "嵌套过深");

// Checks the exact JSON number grammar, because the lexer takes any run of digits, signs, dots and
// e: an optional minus, a lone 0 or a run of digits, an optional fraction and an optional
// exponent. E.g. "01", "-", "1." and "1.e5" fail, while "1e+5" passes.
bool isJsonNumber(std::string_view s) {
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i;
        return i > from;
    };
    if (i < s.size() && s[i] == '-')
        ++i;
    // A leading 0 is taken alone, so a digit after it is left over and makes i differ from
    // s.size().
    if (i < s.size() && s[i] == '0')
        ++i;
    else if (!digits())
        return false;
    if (i < s.size() && s[i] == '.') {
        ++i;
        if (!digits())
            return false;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        if (!digits())
            return false;
    }
    return i == s.size();
}

// from_chars has to use up the whole text, so "3.0", "1e2" and values outside Int's range all give
// false.
template <typename Int> bool parseInteger(std::string_view s, Int& out) {
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

AnswerReader::AnswerReader() {
    reset();
}

// Clears every piece of parse state, so one reader can take the next answer; the chunk pointers
// are set anew by each feed.
void AnswerReader::reset() {
    m_status = Status::Incomplete;
    m_failure.clear();
    m_offset = 0;
    m_lex = Lex::Between;
    m_expect = Expect::Value;
    m_slot = Slot::Root;
    m_stack.clear();
    m_text.clear();
    m_stringIsKey = false;
    m_unicodeDigits = 0;
    m_unicode = 0;
    m_highSurrogate = 0;
    m_utf8Need = 0;
    m_idIsNull = false;
    m_id = 0;
    m_isError = false;
    m_errorCode = 0;
    m_errorMessage.clear();
    m_hasDatasets = false;
    m_result = QJsonValue();
    m_datasets.clear();
    m_columns.clear();
    m_rowCells = 0;
    m_rowLength = -1;
}

DatasetList AnswerReader::takeDatasets() {
    DatasetList out = std::move(m_datasets);
    // Clearing after the move leaves the member in a known empty state.
    m_datasets.clear();
    return out;
}

void AnswerReader::fail(const char* what) {
    // Only the first failure is kept, with its position and text.
    if (m_status == Status::Failed)
        return;
    m_status = Status::Failed;
    // m_offset counts the bytes of earlier chunks; e.g. 100 bytes fed before and a failure at
    // index 3 of this chunk give byte 104.
    const qint64 at = m_offset + (m_p - m_chunk) + 1; // counted from 1, as people do
    m_failure = QCoreApplication::translate("AnswerReader", "应答第 %1 字节处有误：%2")
                    .arg(at)
                    .arg(QCoreApplication::translate("AnswerReader", what));
    m_datasets.clear(); // nothing half-read is handed out
}

qsizetype AnswerReader::feed(QByteArrayView bytes) {
    // After Complete or Failed nothing more is read, and 0 is returned until reset.
    if (m_status != Status::Incomplete)
        return 0;
    m_chunk = bytes.data();
    m_p = m_chunk;
    const char* const end = m_chunk + bytes.size();
    while (m_p < end && m_status == Status::Incomplete) {
        const char c = *m_p;
        switch (m_lex) {
        case Lex::String:
            scanString(end);
            break;
        case Lex::Escape: {
            static constexpr std::string_view From = "\"\\/bfnrt";
            static constexpr std::string_view To = "\"\\/\b\f\n\r\t";
            if (c == 'u') {
                m_lex = Lex::Unicode;
                m_unicodeDigits = 0;
                m_unicode = 0;
            } else if (m_highSurrogate) {
                fail(UnpairedSurrogate);
                break;
            } else if (const auto i = From.find(c); i != std::string_view::npos) {
                m_text.push_back(To[i]);
                m_lex = Lex::String;
            } else {
                fail(InvalidEscape);
                break;
            }
            ++m_p;
            break;
        }
        case Lex::Unicode: {
            const int v = hexValue(c);
            if (v < 0) {
                fail(InvalidEscape);
                break;
            }
            m_unicode = m_unicode * 16 + char32_t(v);
            ++m_p;
            if (++m_unicodeDigits == 4) {
                m_lex = Lex::String;
                if (!appendCodePoint(m_unicode))
                    break;
            }
            break;
        }
        case Lex::Number:
            // Any mix of these bytes is taken here; isJsonNumber checks the grammar once the token
            // ends. A number cut off by the end of a chunk stays in m_text and goes on in the next
            // chunk.
            if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' ||
                c == 'E') {
                m_text.push_back(c);
                ++m_p;
            } else {
                m_lex = Lex::Between; // the byte after the number is read again
                finishNumber();
            }
            break;
        case Lex::Literal:
            // Five letters cover the longest literal. A longer run stops growing here, so e.g.
            // "falsex" reads "false" and then fails at x as an unexpected character.
            if (c >= 'a' && c <= 'z' && m_text.size() < 5) {
                m_text.push_back(c);
                ++m_p;
            } else {
                m_lex = Lex::Between;
                finishLiteral();
            }
            break;
        case Lex::Between:
            // Whitespace outside strings is skipped; a newline matters because each answer is
            // exactly one line.
            if (c == ' ' || c == '\t' || c == '\r') {
                ++m_p;
            } else if (c == '\n') {
                // A newline before the top-level value has closed means the line was cut.
                if (m_expect != Expect::LineEnd) {
                    fail(LineEndedEarly);
                    break;
                }
                ++m_p;
                // The newline is consumed; the bytes after it are not read, and the returned count
                // tells the caller where the next answer begins.
                m_status = Status::Complete;
            } else {
                step(c);
            }
            break;
        }
    }
    // On failure the caller is told that no bytes were used; fail has already recorded the
    // position.
    const qsizetype used = m_status == Status::Failed ? 0 : m_p - m_chunk;
    m_offset += m_p - m_chunk;
    return used;
}

// The hot path: copies runs of plain characters at once and checks UTF-8 on the way. A cell
// that ends in the chunk where it began goes straight into its dataset, and the next cell of the
// same row is started at once, which is how almost every byte of a large answer is read.
void AnswerReader::scanString(const char* end) {
    // After a high surrogate escape the next byte has to start another escape.
    if (m_highSurrogate && *m_p != '\\') {
        fail(UnpairedSurrogate);
        return;
    }
    for (;;) {
        // run marks the start of the plain bytes, which are copied in one append.
        const char* run = m_p;
        const char* p = m_p;
        while (p < end) {
            const auto b = static_cast<unsigned char>(*p);
            // Each continuation byte has to fall in [m_utf8Low, m_utf8High]; after the first one
            // the range goes back to 0x80..0xBF.
            if (m_utf8Need > 0) {
                if (b < m_utf8Low || b > m_utf8High) {
                    m_p = p;
                    fail(InvalidUtf8);
                    return;
                }
                --m_utf8Need;
                m_utf8Low = 0x80;
                m_utf8High = 0xBF;
            } else if (b == '"' || b == '\\' || b < 0x20) {
                break;
            } else if (b >= 0x80) {
                // Lead byte: how many continuation bytes follow and the range of the first one,
                // which rules out overlong forms, surrogates and code points above U+10FFFF.
                if (b >= 0xC2 && b <= 0xDF) {
                    // C0 and C1 are left out because every two-byte form they start is overlong.
                    m_utf8Need = 1;
                } else if (b >= 0xE0 && b <= 0xEF) {
                    m_utf8Need = 2;
                    // E.g. after E0 the next byte must be A0..BF, so the overlong E0 80 80 fails;
                    // after ED it must be 80..9F, which rules out the surrogates.
                    m_utf8Low = b == 0xE0 ? 0xA0 : 0x80;
                    m_utf8High = b == 0xED ? 0x9F : 0xBF;
                } else if (b >= 0xF0 && b <= 0xF4) {
                    m_utf8Need = 3;
                    // After F0 the next byte starts at 90, ruling out overlong forms, and after F4
                    // it ends at 8F, capping at U+10FFFF; leads F5..FF and 80..C1 fail.
                    m_utf8Low = b == 0xF0 ? 0x90 : 0x80;
                    m_utf8High = b == 0xF4 ? 0x8F : 0xBF;
                } else {
                    m_p = p;
                    fail(InvalidUtf8);
                    return;
                }
            }
            ++p;
        }
        m_p = p;
        // The chunk ended inside the string: the bytes so far go to m_text, and m_utf8Need carries
        // a split sequence over into the next chunk.
        if (p == end) {
            m_text.append(run, std::size_t(p - run));
            return;
        }
        // The fast path covers cell values only; keys and all other strings go through
        // finishString.
        if (*p == '"' && !m_stringIsKey && m_slot == Slot::Cell) {
            // An empty m_text means the whole cell lay in this chunk without escapes, so it is
            // appended straight from the chunk bytes.
            if (m_text.empty()) {
                m_datasets.back().appendCell(QByteArrayView(run, p - run));
            } else {
                m_text.append(run, std::size_t(p - run));
                m_datasets.back().appendCell(
                    QByteArrayView(m_text.data(), qsizetype(m_text.size())));
                m_text.clear();
            }
            ++m_rowCells;
            m_p = p + 1;
            // A following ," starts the next cell of the same row, which the loop scans at once
            // without going through step; it needs both bytes in this chunk.
            if (end - m_p >= 2 && m_p[0] == ',' && m_p[1] == '"') {
                m_p += 2;
                continue;
            }
            // Anything else, such as whitespace, ']' or the end of the chunk, is handled by step,
            // as after any value inside the row.
            m_lex = Lex::Between;
            m_expect = Expect::CommaOrEnd;
            return;
        }
        m_text.append(run, std::size_t(p - run));
        if (*p == '"') {
            ++m_p;
            m_lex = Lex::Between;
            finishString();
        } else if (*p == '\\') {
            ++m_p;
            m_lex = Lex::Escape;
        } else {
            // Raw bytes below 0x20 may not appear in a JSON string.
            fail(ControlCharacter);
        }
        return;
    }
}

bool AnswerReader::appendCodePoint(char32_t cp) {
    // A held high surrogate has to be followed by a low surrogate in 0xDC00..0xDFFF.
    if (m_highSurrogate) {
        if (cp < 0xDC00 || cp > 0xDFFF) {
            fail(UnpairedSurrogate);
            return false;
        }
        cp = 0x10000 + ((m_highSurrogate - 0xD800) << 10) + (cp - 0xDC00);
        m_highSurrogate = 0;
    } else if (cp >= 0xD800 && cp <= 0xDBFF) {
        // Nothing is written yet; the pair is completed by the next escape.
        m_highSurrogate = cp;
        return true;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
        fail(UnpairedSurrogate);
        return false;
    }
    // The code point is written as UTF-8 in one to four bytes, so m_text stays UTF-8 like the raw
    // string bytes; e.g. U+00E9 becomes C3 A9.
    if (cp < 0x80) {
        m_text.push_back(char(cp));
    } else if (cp < 0x800) {
        m_text.push_back(char(0xC0 | (cp >> 6)));
        m_text.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        m_text.push_back(char(0xE0 | (cp >> 12)));
        m_text.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        m_text.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        m_text.push_back(char(0xF0 | (cp >> 18)));
        m_text.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        m_text.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        m_text.push_back(char(0x80 | (cp & 0x3F)));
    }
    return true;
}

bool AnswerReader::step(char c) {
    switch (m_expect) {
    // After the top-level value only whitespace and a newline may come, and feed handles those
    // itself; anything that reaches here fails.
    case Expect::LineEnd:
        break;
    case Expect::Colon:
        if (c != ':')
            break;
        ++m_p;
        m_expect = Expect::Value;
        return true;
    case Expect::CommaOrEnd: {
        // The top frame tells whether a comma brings a key or an array element.
        const bool object = m_stack.back().object;
        if (c == ',') {
            ++m_p;
            m_expect = object ? Expect::Key : Expect::Value;
            // Each array element takes its slot from the array's role, e.g. the next element of a
            // Rows array is a Row.
            if (!object)
                m_slot = slotOfElement();
            return true;
        }
        if (c == (object ? '}' : ']'))
            return closeContainer();
        break;
    }
    case Expect::Key:
    case Expect::KeyOrEnd:
        if (c == '"') {
            ++m_p;
            m_lex = Lex::String;
            m_stringIsKey = true;
            m_text.clear();
            return true;
        }
        // KeyOrEnd holds only right after '{', so an empty object closes but "{"a":1,}" fails,
        // because the comma set Key.
        if (c == '}' && m_expect == Expect::KeyOrEnd)
            return closeContainer();
        break;
    case Expect::Value:
    case Expect::ValueOrEnd:
        // In the same way ']' is accepted only right after '[', so a trailing comma in an array
        // fails.
        if (c == ']' && m_expect == Expect::ValueOrEnd)
            return closeContainer();
        return beginValue(c);
    }
    fail(UnexpectedCharacter);
    return false;
}

bool AnswerReader::beginValue(char c) {
    if (c == '{' || c == '[')
        return openContainer(c == '{');
    // m_text gathers the token; a number or literal keeps its first byte.
    m_text.clear();
    if (c == '"') {
        m_lex = Lex::String;
        m_stringIsKey = false;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
        m_lex = Lex::Number;
        m_text.push_back(c);
    } else if (c >= 'a' && c <= 'z') {
        m_lex = Lex::Literal;
        m_text.push_back(c);
    } else {
        fail(UnexpectedCharacter);
        return false;
    }
    ++m_p;
    return true;
}

AnswerReader::Slot AnswerReader::slotOfElement() const {
    // Only the arrays whose elements matter map to a slot; elements of any other array are
    // skipped.
    switch (m_stack.back().role) {
    case Role::Datasets:
        return Slot::Dataset;
    case Role::Columns:
        return Slot::Column;
    case Role::Rows:
        return Slot::Row;
    case Role::Row:
        return Slot::Cell;
    default:
        return Slot::Skip;
    }
}

bool AnswerReader::openContainer(bool object) {
    // The frame stack is held to MaxDepth even inside skipped values.
    if (m_stack.size() >= MaxDepth) {
        fail(TooDeep);
        return false;
    }
    Role role = Role::Skip;
    bool fits = true;
    if (object) {
        // An object is accepted only in a slot that expects one or skips; e.g. an object as the id
        // fails with UnexpectedType.
        switch (m_slot) {
        case Slot::Root:
            role = Role::Root;
            break;
        case Slot::Error:
            role = Role::Error;
            // An error object marks the answer as an error answer.
            m_isError = true;
            break;
        case Slot::Result:
            role = Role::Result;
            break;
        case Slot::Dataset:
            role = Role::Dataset;
            // Each dataset starts on its opening brace with no columns and no known row width.
            m_datasets.emplace_back();
            m_columns.clear();
            m_rowLength = -1;
            break;
        case Slot::Skip:
            break;
        default:
            fits = false;
        }
    } else {
        switch (m_slot) {
        case Slot::Datasets:
            role = Role::Datasets;
            m_hasDatasets = true;
            break;
        case Slot::Columns:
            role = Role::Columns;
            break;
        case Slot::Rows:
            role = Role::Rows;
            break;
        case Slot::Row:
            role = Role::Row;
            // The count of cells starts again for each row.
            m_rowCells = 0;
            break;
        case Slot::Skip:
            break;
        default:
            fits = false;
        }
    }
    if (!fits) {
        fail(UnexpectedType);
        return false;
    }
    ++m_p;
    m_stack.push_back(Frame{role, object});
    m_expect = object ? Expect::KeyOrEnd : Expect::ValueOrEnd;
    // The first element's slot is set here, each later one on its comma.
    if (!object)
        m_slot = slotOfElement();
    return true;
}

bool AnswerReader::closeContainer() {
    // The closing bracket is consumed, and finishFrame checks the frame's rules before the parent
    // goes on.
    ++m_p;
    const Frame frame = m_stack.back();
    m_stack.pop_back();
    return finishFrame(frame) && afterValue();
}

bool AnswerReader::finishFrame(const Frame& frame) {
    // True when the frame holds what it must; otherwise the reader fails with that reason.
    const auto require = [this](bool holds, auto reason) {
        if (!holds)
            fail(reason);
        return holds;
    };
    switch (frame.role) {
    case Role::Root: {
        // The root needs jsonrpc and id and exactly one of result and error; both or neither fail.
        const int outcomes =
            ((frame.seen & SeenResult) ? 1 : 0) + ((frame.seen & SeenError) ? 1 : 0);
        return require((frame.seen & SeenJsonrpc) && (frame.seen & SeenId) && outcomes == 1,
                       NotAnAnswer);
    }
    case Role::Error:
        return require(frame.seen & SeenCode, NoErrorCode);
    case Role::Result:
        return require(frame.seen & SeenDatasets, NoDatasets);
    case Role::Dataset:
        return require(frame.seen & SeenColumns, NoColumns);
    case Role::Columns:
        // m_rowLength < 0 means neither the columns nor any row came yet; whichever comes first
        // sets the width, so rows before the columns are checked too. E.g. three columns and then
        // a row of two cells fail.
        if (!require(m_rowLength < 0 || m_rowLength == m_columns.size(), RowLength))
            return false;
        m_rowLength = m_columns.size();
        m_datasets.back().setColumns(std::move(m_columns));
        m_columns.clear();
        return true;
    case Role::Row:
        // Each row must have as many cells as the columns or the earlier rows.
        if (!require(m_rowLength < 0 || m_rowLength == m_rowCells, RowLength))
            return false;
        m_rowLength = m_rowCells;
        return true;
    default:
        return true;
    }
}

bool AnswerReader::afterValue() {
    // Once the top-level value is closed, only a line end may follow.
    m_expect = m_stack.empty() ? Expect::LineEnd : Expect::CommaOrEnd;
    return true;
}

bool AnswerReader::takeKey() {
    Frame& frame = m_stack.back();
    // A view over m_text, which stays unchanged until known has returned.
    const std::string_view key = m_text;
    const auto known = [&](std::string_view name, std::uint8_t bit, Slot slot) {
        if (key != name)
            return false;
        // A known key given twice fails; unknown keys set no bit and may repeat.
        if (frame.seen & bit) {
            fail(DuplicateKey);
        } else {
            frame.seen |= bit;
            m_slot = slot;
        }
        return true;
    };
    // Unknown keys, and every key of a frame with no known keys, take the Skip slot, so their
    // values are read and dropped.
    m_slot = Slot::Skip;
    switch (frame.role) {
    case Role::Root:
        known("jsonrpc", SeenJsonrpc, Slot::Jsonrpc) || known("id", SeenId, Slot::Id) ||
            known("result", SeenResult, Slot::Result) || known("error", SeenError, Slot::Error);
        break;
    case Role::Error:
        known("code", SeenCode, Slot::ErrorCode) ||
            known("message", SeenMessage, Slot::ErrorMessage);
        break;
    case Role::Result:
        known("datasets", SeenDatasets, Slot::Datasets);
        break;
    case Role::Dataset:
        known("columns", SeenColumns, Slot::Columns) || known("rows", SeenRows, Slot::Rows);
        break;
    default:
        break;
    }
    m_expect = Expect::Colon;
    // False when the key was a duplicate.
    return m_status != Status::Failed;
}

bool AnswerReader::finishString() {
    if (m_stringIsKey) {
        m_stringIsKey = false;
        return takeKey();
    }
    return scalar(m_slot, QJsonValue::String);
}

bool AnswerReader::finishNumber() {
    if (!isJsonNumber(m_text)) {
        fail(InvalidNumber);
        return false;
    }
    return scalar(m_slot, QJsonValue::Double);
}

bool AnswerReader::finishLiteral() {
    if (m_text == "null")
        return scalar(m_slot, QJsonValue::Null);
    if (m_text == "true" || m_text == "false")
        return scalar(m_slot, QJsonValue::Bool);
    fail(InvalidLiteral);
    return false;
}

bool AnswerReader::scalar(Slot slot, QJsonValue::Type type) {
    const std::string_view text = m_text;
    bool fits = true;
    switch (slot) {
    case Slot::Jsonrpc:
        // jsonrpc must be exactly the string "2.0".
        if (type != QJsonValue::String || text != "2.0") {
            fail(NotAnAnswer);
            return false;
        }
        break;
    case Slot::Id:
        // A null id is recorded apart; any other id must be an integer that fits m_id, so 1.0 or
        // 1e3 fail.
        if (type == QJsonValue::Null)
            m_idIsNull = true;
        else
            fits = type == QJsonValue::Double && parseInteger(text, m_id);
        break;
    case Slot::Result:
        if (type == QJsonValue::String)
            m_result = QString::fromUtf8(text.data(), qsizetype(text.size()));
        else if (type == QJsonValue::Bool)
            m_result = text == "true";
        else if (type == QJsonValue::Double)
            m_result = QByteArrayView(text.data(), qsizetype(text.size())).toDouble();
        else
            m_result = QJsonValue(QJsonValue::Null);
        break;
    case Slot::ErrorCode:
        // The error code must be an integral number.
        fits = type == QJsonValue::Double && parseInteger(text, m_errorCode);
        break;
    case Slot::ErrorMessage:
        fits = type == QJsonValue::String;
        if (fits)
            m_errorMessage = QString::fromUtf8(text.data(), qsizetype(text.size()));
        break;
    case Slot::Column:
        fits = type == QJsonValue::String;
        if (fits)
            m_columns.append(QString::fromUtf8(text.data(), qsizetype(text.size())));
        break;
    case Slot::Cell:
        // A null cell is appended as null; a number keeps its literal text, e.g. 12.50 stays
        // "12.50"; true and false fail.
        if (type == QJsonValue::Null)
            m_datasets.back().appendNull();
        else if (type == QJsonValue::String || type == QJsonValue::Double)
            m_datasets.back().appendCell(QByteArrayView(text.data(), qsizetype(text.size())));
        else
            fits = false;
        // Counted for the row width check in finishFrame.
        ++m_rowCells;
        break;
    // Values under unknown keys or inside skipped containers are only checked lexically.
    case Slot::Skip:
        break;
    default:
        // Slots that expect a container, such as Root, Error, Datasets, Dataset, Columns, Rows and
        // Row, reject a scalar.
        fits = false;
    }
    if (!fits) {
        fail(UnexpectedType);
        return false;
    }
    return afterValue();
}

} // namespace quellit::protocol
