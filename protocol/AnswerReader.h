#pragma once

#include "protocol/Dataset.h"

#include <QByteArrayView>
#include <QJsonValue>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace quellit::protocol {

// Decodes one JSON-RPC answer line as its bytes arrive, in chunks of any size. A Select_Data
// result goes straight into Datasets while the bytes stream by, so a large answer is never held
// as text or as a JSON tree. Small results (true, false, a string, a number, null) and the error
// object are kept as they are. Anything that is not a well-formed answer fails with a text that
// says what is wrong and where.
class AnswerReader final {
  public:
    enum class Status { Incomplete, Complete, Failed };

    AnswerReader();

    // Forgets everything, ready for the next line.
    void reset();

    // Takes bytes of the line and returns how many it used: all of them while the line goes on,
    // up to and including the closing '\n' once it is complete, and none after a failure.
    qsizetype feed(QByteArrayView bytes);

    Status status() const { return m_status; }
    QString failure() const { return m_failure; } // why the line could not be read

    // Meaningful once complete. A null id is what a server sends when it could not read the id.
    bool idIsNull() const { return m_idIsNull; }
    qint64 id() const { return m_id; }

    bool isError() const { return m_isError; }
    int errorCode() const { return m_errorCode; }
    QString errorMessage() const { return m_errorMessage; }

    bool hasDatasets() const { return m_hasDatasets; }
    DatasetList takeDatasets();
    // The result when it is not a dataset list.
    QJsonValue result() const { return m_result; }

  private:
    enum class Lex : std::uint8_t { Between, String, Escape, Unicode, Number, Literal };
    enum class Expect : std::uint8_t {
        Value,
        ValueOrEnd,
        Key,
        KeyOrEnd,
        Colon,
        CommaOrEnd,
        LineEnd
    };
    enum class Slot : std::uint8_t;
    enum class Role : std::uint8_t;

    struct Frame {
        Role role;
        bool object;
        std::uint8_t seen = 0; // keys met so far, for the objects whose keys matter
    };

    void fail(const char* what);
    bool step(char c); // one byte outside a string; false when the byte ends the line or fails
    bool beginValue(char c);
    bool openContainer(bool object);
    bool closeContainer();
    bool finishFrame(const Frame& frame);
    bool afterValue();
    bool finishString();
    bool finishNumber();
    bool finishLiteral();
    bool scalar(Slot slot, QJsonValue::Type type);
    bool takeKey();
    bool appendCodePoint(char32_t cp);
    void scanString(const char* end);
    Slot slotOfElement() const;

    Status m_status = Status::Incomplete;
    QString m_failure;
    qint64 m_offset = 0; // bytes of the line consumed so far, for failure texts

    Lex m_lex = Lex::Between;
    Expect m_expect = Expect::Value;
    Slot m_slot;                   // what the value about to start is
    const char* m_chunk = nullptr; // the chunk being fed and the position in it
    const char* m_p = nullptr;
    std::vector<Frame> m_stack;
    std::string m_text; // the string, number or literal being read
    bool m_stringIsKey = false;
    int m_unicodeDigits = 0;
    char32_t m_unicode = 0;
    char32_t m_highSurrogate = 0;
    int m_utf8Need = 0; // continuation bytes still due in a string
    std::uint8_t m_utf8Low = 0x80, m_utf8High = 0xBF;

    bool m_idIsNull = false;
    qint64 m_id = 0;
    bool m_isError = false;
    int m_errorCode = 0;
    QString m_errorMessage;
    bool m_hasDatasets = false;
    QJsonValue m_result;
    DatasetList m_datasets;
    QStringList m_columns;      // names of the dataset being read
    qsizetype m_rowCells = 0;   // cells in the row being read
    qsizetype m_rowLength = -1; // cells every row of the current dataset must have
};

} // namespace quellit::protocol
