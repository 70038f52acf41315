#include "platform/core/IniFile.h"

#include "platform/core/Error.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QStringList>

#include <limits>
#include <optional>

namespace quellit {
namespace {

constexpr qsizetype MaxValueLength = 2047;

bool g_failCommit = false;

enum class Encoding { Utf8, Utf8Bom, Utf16LE, Utf16BE, Gb18030 };

// The file as lines, with what is needed to write it back the way it came.
struct IniText {
    QStringList lines;
    Encoding encoding = Encoding::Utf8;
    QString newline = QStringLiteral("\n");
};

Encoding detectEncoding(const QByteArray& bytes) {
    if (bytes.startsWith("\xFF\xFE"))
        return Encoding::Utf16LE;
    if (bytes.startsWith("\xFE\xFF"))
        return Encoding::Utf16BE;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return Encoding::Utf8Bom;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8.decode(bytes);
    Q_UNUSED(decoded)
    // Not UTF-8: a file left by a Windows installation in the Chinese ANSI code page.
    return utf8.hasError() ? Encoding::Gb18030 : Encoding::Utf8;
}

QString decode(const QByteArray& bytes, Encoding encoding) {
    switch (encoding) {
    case Encoding::Utf16LE:
        return QStringDecoder(QStringDecoder::Utf16LE).decode(bytes.mid(2));
    case Encoding::Utf16BE:
        return QStringDecoder(QStringDecoder::Utf16BE).decode(bytes.mid(2));
    case Encoding::Utf8Bom:
        return QString::fromUtf8(bytes.mid(3));
    case Encoding::Gb18030:
        return QStringDecoder("GB18030").decode(bytes);
    case Encoding::Utf8:
        break;
    }
    return QString::fromUtf8(bytes);
}

QByteArray encode(const QString& text, Encoding encoding) {
    switch (encoding) {
    case Encoding::Utf16LE: {
        const QByteArray body = QStringEncoder(QStringEncoder::Utf16LE).encode(text);
        return QByteArray("\xFF\xFE", 2).append(body);
    }
    case Encoding::Utf16BE: {
        const QByteArray body = QStringEncoder(QStringEncoder::Utf16BE).encode(text);
        return QByteArray("\xFE\xFF", 2).append(body);
    }
    case Encoding::Utf8Bom:
        return QByteArray("\xEF\xBB\xBF").append(text.toUtf8());
    case Encoding::Gb18030:
        return QStringEncoder("GB18030").encode(text);
    case Encoding::Utf8:
        break;
    }
    return text.toUtf8();
}

// A missing or unreadable file reads as an empty one.
IniText load(const QString& path) {
    IniText ini;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return ini;
    const QByteArray bytes = file.readAll();
    ini.encoding = detectEncoding(bytes);
    const QString text = decode(bytes, ini.encoding);
    if (text.contains(QStringLiteral("\r\n")))
        ini.newline = QStringLiteral("\r\n");
    ini.lines = text.split(QLatin1Char('\n'));
    if (!ini.lines.isEmpty() && ini.lines.constLast().isEmpty())
        ini.lines.removeLast();
    for (QString& line : ini.lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    return ini;
}

// The name of a "[Section]" line, or nothing for any other line.
std::optional<QString> sectionName(const QString& line) {
    const QString t = line.trimmed();
    if (!t.startsWith(QLatin1Char('[')))
        return std::nullopt;
    const qsizetype close = t.indexOf(QLatin1Char(']'));
    return (close < 0 ? t.mid(1) : t.mid(1, close - 1)).trimmed();
}

// The key of a "Key=Value" line, or nothing for blanks, comments and other lines.
std::optional<QString> keyName(const QString& line) {
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq < 0 || line.trimmed().startsWith(QLatin1Char(';')))
        return std::nullopt;
    return line.left(eq).trimmed();
}

bool sameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

struct Location {
    qsizetype section = -1; // line of the header
    qsizetype end = 0;      // one past the section's last line
    qsizetype key = -1;     // line of the key within the section
};

// The first section and first key of those names win, as with the Windows routines.
Location locate(const QStringList& lines, const QString& section, const QString& key) {
    Location at;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (const auto name = sectionName(lines[i]); name && sameName(*name, section)) {
            at.section = i;
            break;
        }
    }
    if (at.section < 0)
        return at;
    at.end = at.section + 1;
    while (at.end < lines.size() && !sectionName(lines[at.end]))
        ++at.end;
    for (qsizetype i = at.section + 1; i < at.end; ++i) {
        if (const auto name = keyName(lines[i]); name && sameName(*name, key)) {
            at.key = i;
            break;
        }
    }
    return at;
}

bool enclosedInQuotes(const QString& v) {
    return v.size() >= 2 && (v.front() == QLatin1Char('"') || v.front() == QLatin1Char('\'')) &&
           v.back() == v.front();
}

// What reading makes of the text after '=': blanks, then one pair of quotes, dropped.
QString unquote(const QString& raw) {
    QString v = raw.trimmed();
    if (enclosedInQuotes(v))
        v = v.mid(1, v.size() - 2);
    return v;
}

// Stored so that reading gives the text back: quoted where reading would otherwise drop
// blanks or quotes of its own, and on one line so that a value never becomes another key.
QString storedForm(QString value) {
    value.replace(QLatin1Char('\r'), QLatin1Char(' '));
    value.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (unquote(value) != value)
        return QLatin1Char('"') + value + QLatin1Char('"');
    return value;
}

std::optional<int> parseInteger(const QString& text) {
    QStringView digits(text);
    bool negative = false;
    if (digits.startsWith(QLatin1Char('-')) || digits.startsWith(QLatin1Char('+'))) {
        negative = digits.front() == QLatin1Char('-');
        digits = digits.mid(1);
    }
    int base = 10;
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        digits = digits.mid(2);
    } else if (digits.startsWith(QLatin1Char('$'))) {
        base = 16;
        digits = digits.mid(1);
    }
    if (digits.isEmpty())
        return std::nullopt;
    qint64 magnitude = 0;
    for (const QChar c : digits) {
        const int d =
            c.isDigit() && c.unicode() < 128 ? c.unicode() - '0'
            : base == 16 && c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f')
                ? c.toLower().unicode() - 'a' + 10
                : -1;
        if (d < 0)
            return std::nullopt;
        magnitude = magnitude * base + d;
        if (magnitude > qint64(std::numeric_limits<int>::max()) + 1)
            return std::nullopt;
    }
    const qint64 value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(value);
}

[[noreturn]] void refuseWrite(const QString& path) {
    throw Error(QCoreApplication::translate("IniFile", "Unable to write to %1")
                    .arg(QFileInfo(path).absoluteFilePath()));
}

void store(const QString& path, const IniText& ini, bool ownerOnly) {
    const QFileInfo info(path);
    constexpr auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                            QFileDevice::ReadOther | QFileDevice::WriteOther;
    ownerOnly = ownerOnly || (info.exists() && !(info.permissions() & others));
    // A read-only file refuses the write even where the directory would allow a replacement.
    if (info.exists() &&
        (!info.isWritable() || !info.permissions().testFlag(QFileDevice::WriteOwner)))
        refuseWrite(path);
    QSaveFile file(path);
    // A writable file in a directory that refuses new files (a locked-down program directory)
    // is still written, in place, as the Windows routines would.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly))
        refuseWrite(path);
    // Before the first byte, whatever the umask: the secret is never readable by others.
    if (ownerOnly && ::fchmod(file.handle(), S_IRUSR | S_IWUSR) != 0)
        refuseWrite(path);
    const QString text = ini.lines.join(ini.newline) + ini.newline;
    const QByteArray bytes = encode(text, ini.encoding);
    if (file.write(bytes) != bytes.size())
        refuseWrite(path);
    if (g_failCommit) {
        file.cancelWriting();
        file.commit();
        refuseWrite(path);
    }
    if (!file.commit())
        refuseWrite(path);
}

} // namespace

QString IniFile::readString(const QString& section, const QString& key, const QString& def) const {
    const IniText ini = load(m_path);
    const Location at = locate(ini.lines, section, key);
    if (at.key < 0)
        return def.left(MaxValueLength);
    const QString& line = ini.lines[at.key];
    return unquote(line.mid(line.indexOf(QLatin1Char('=')) + 1)).left(MaxValueLength);
}

void IniFile::writeString(const QString& section, const QString& key, const QString& value) {
    IniText ini = load(m_path);
    const Location at = locate(ini.lines, section, key);
    const QString stored = storedForm(value);
    if (at.key >= 0) {
        const QString& line = ini.lines[at.key];
        ini.lines[at.key] = line.left(line.indexOf(QLatin1Char('='))) + QLatin1Char('=') + stored;
    } else if (at.section >= 0) {
        // After the section's last entry, not after the blank lines that separate it.
        qsizetype insertAt = at.end;
        while (insertAt > at.section + 1 && ini.lines[insertAt - 1].trimmed().isEmpty())
            --insertAt;
        ini.lines.insert(insertAt, key + QLatin1Char('=') + stored);
    } else {
        ini.lines << QLatin1Char('[') + section + QLatin1Char(']')
                  << key + QLatin1Char('=') + stored;
    }
    store(m_path, ini, m_ownerOnly);
}

int IniFile::readInteger(const QString& section, const QString& key, int def) const {
    return parseInteger(readString(section, key, QString())).value_or(def);
}

void IniFile::writeInteger(const QString& section, const QString& key, int value) {
    writeString(section, key, QString::number(value));
}

void IniFile::restrictToOwner() {
    m_ownerOnly = true;
    if (QFileInfo::exists(m_path))
        QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void setIniCommitFailureForTest(bool fail) {
    g_failCommit = fail;
}

} // namespace quellit
