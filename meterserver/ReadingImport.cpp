/*
 * Imports readings from a CSV file in two passes over the same bytes. The first pass splits and
 * checks every line without making values, builds each reading's device-and-time key, refuses the
 * whole file at the first bad line, and drops duplicates within the file and those already stored,
 * which are asked for per device over the file's time range. Only line offsets and keys are kept;
 * the second pass, inside one transaction, splits and converts each kept line again as
 * insertNewReadings asks for rows. Every refusal is thrown as AdminError before anything is
 * committed, and a summary counts what was imported and skipped.
 */
#include "meterserver/ReadingImport.h"

#include "meterserver/AdminCommands.h"
#include "meterserver/Schema.h"
#include "meterserver/Storage.h"

#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QHash>
#include <QTextStream>

#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quellit::meterserver {

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("QuellitServer", text);
}

// Every that many lines, the first pass writes a line to `progress`.
constexpr qint64 ProgressEvery = 250000;

// A reading's time as seconds of a calendar without zones: no clock change can make a wall-clock
// time invalid or twofold, and equal texts give equal keys.
std::optional<qint64> wallClockSeconds(QByteArrayView t) {
    // Only the exact 19-byte layout passes; the separators are tested before any digit is read.
    if (t.size() != 19 || t[4] != '-' || t[7] != '-' || t[10] != ' ' || t[13] != ':' ||
        t[16] != ':')
        return std::nullopt;
    // Reads `count` digits from `from`; any non-digit gives -1, which the bounds below and QDate's
    // validity refuse.
    const auto digits = [&](int from, int count) {
        int value = 0;
        for (int i = from; i < from + count; ++i) {
            if (t[i] < '0' || t[i] > '9')
                return -1;
            value = value * 10 + (t[i] - '0');
        }
        return value;
    };
    const int hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2);
    const QDate date(digits(0, 4), digits(5, 2), digits(8, 2));
    if (!date.isValid() || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
        second > 59)
        return std::nullopt;
    // Julian day times the seconds of a day plus the clock time: 01:02:03 adds 3723.
    return date.toJulianDay() * 86400 + hour * 3600 + minute * 60 + second;
}

// Empty text, stray characters or a value beyond qint64 give nullopt.
std::optional<qint64> wholeNumberOf(QByteArrayView text) {
    qint64 value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, value);
    if (text.isEmpty() || ec != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

std::optional<double> numberOf(QByteArrayView text) {
    if (text.startsWith('+'))
        text = text.sliced(1);
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, value);
    // isfinite refuses "inf" and "nan", which from_chars would read.
    if (text.isEmpty() || ec != std::errc() || stop != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Checks the text of reading column `position`; why it will not do, or empty. With `value`, also
// converts it (the check alone makes nothing, so a file is checked at the speed of a scan).
QString readingValue(int position, QByteArrayView text, QVariant* value) {
    // The refused text, cut to 60 bytes, is only built when a message needs it.
    const auto quoted = [&] {
        return QString::fromUtf8(text.first(std::min<qsizetype>(text.size(), 60)));
    };
    if (position == schema::TimeColumn) {
        if (!wallClockSeconds(text))
            return tr("\"%1\" is not a time of the form yyyy-MM-dd hh:mm:ss").arg(quoted());
        if (value) // a view of the file, which stays mapped until the import ends
            *value = QByteArray::fromRawData(text.data(), text.size());
        return {};
    }
    // Positions 0 and 1, the reading number and the device, must be whole numbers and may not be
    // empty.
    if (position <= 1) {
        const auto key = wholeNumberOf(text);
        if (!key)
            return tr("\"%1\" is not a whole number").arg(quoted());
        if (value)
            *value = qlonglong(*key);
        return {};
    }
    // Any other column left empty is stored as null.
    if (text.isEmpty()) {
        if (value)
            *value = QVariant();
        return {};
    }
    if (position >= schema::FirstFlagColumn && position <= schema::LastFlagColumn) {
        // Flags are texts: only "1" raises an alarm. Shared, so a flag costs no allocation.
        static const QVariant flags[] = {QByteArray("0"), QByteArray("1")};
        if (text != "0" && text != "1")
            return tr("\"%1\" is not an alarm flag (0 or 1)").arg(quoted());
        if (value)
            *value = flags[text == "1"];
        return {};
    }
    const auto number = numberOf(text);
    if (!number)
        return tr("\"%1\" is not a number").arg(quoted());
    if (value)
        *value = *number;
    return {};
}

// Ok, a quoted field that never closes, or something other than blanks or a comma after a closing
// quote.
enum class Split { Ok, Unclosed, AfterQuote };

// Views of the fields of one CSV line; a quoted field with doubled quotes is unquoted into
// `scratch`. Blanks around unquoted fields do not count.
Split splitFields(QByteArrayView line, std::vector<QByteArrayView>& fields,
                  std::vector<QByteArray>& scratch) {
    // Clearing scratch ends any view the previous call put into `fields`, so each call's fields
    // are valid only until the next.
    fields.clear();
    scratch.clear();
    const qsizetype n = line.size();
    // Each turn takes one field starting at i and leaves i on the comma after it, or at n.
    for (qsizetype i = 0;;) {
        if (i < n && line[i] == '"') {
            qsizetype j = i + 1;
            bool doubled = false;
            // Finds the closing quote; a pair of quotes is skipped over as one escaped quote.
            for (;; ++j) {
                if (j >= n)
                    return Split::Unclosed;
                if (line[j] != '"')
                    continue;
                if (j + 1 < n && line[j + 1] == '"') {
                    doubled = true;
                    ++j;
                    continue;
                }
                break;
            }
            // Without doubled quotes the field stays a view of the line; only with them is an
            // unquoted copy made in scratch.
            QByteArrayView inner = line.sliced(i + 1, j - i - 1);
            if (doubled) {
                scratch.push_back(inner.toByteArray().replace("\"\"", "\""));
                inner = scratch.back();
            }
            fields.push_back(inner);
            // Blanks after a closing quote are skipped before the comma is required.
            for (i = j + 1; i < n && (line[i] == ' ' || line[i] == '\t');)
                ++i;
            if (i < n && line[i] != ',')
                return Split::AfterQuote;
        } else {
            // An unquoted field runs to the next comma, quotes inside it included.
            const void* comma = std::memchr(line.data() + i, ',', size_t(n - i));
            const qsizetype j = comma ? static_cast<const char*>(comma) - line.data() : n;
            fields.push_back(line.sliced(i, j - i).trimmed());
            i = j;
        }
        // E.g. a, "x""y" ,b gives a, x"y and b; a line ending in a comma ends with an empty field,
        // because the else branch then runs once more at i == n.
        if (i >= n)
            return Split::Ok;
        ++i; // the comma
    }
}

// A reading's identity, the device and its zone-free time in seconds; lines with equal keys are
// duplicates.
struct Key {
    qint64 device;
    qint64 time;
    bool operator==(const Key&) const = default;
};
struct KeyHash {
    size_t operator()(const Key& k) const {
        // Mixes both fields into one hash value.
        return std::hash<qint64>()(k.device * 1000003 ^ k.time);
    }
};

// A line that passed every check, found again by its place in the file when it is inserted.
struct Kept {
    // Offset and length are relative to `all`, so the second pass can slice the same line again.
    qsizetype offset;
    qsizetype length;
    qint64 line;
    Key key;
};

} // namespace

void importReadings(Storage& storage, const QString& csvPath, const ImportOptions& options,
                    QTextStream& out, QTextStream& progress) {
    QFile file(csvPath);
    if (!file.open(QIODevice::ReadOnly))
        throw AdminError(tr("cannot read %1: %2").arg(csvPath, file.errorString()));
    // Mapped, not read: a file of millions of readings is scanned where it lies.
    const qint64 size = file.size();
    // An empty file maps nothing; when mapping fails the whole file is read instead, and `all`
    // views whichever holds it.
    const uchar* mapped = size > 0 ? file.map(0, size) : nullptr;
    QByteArray read;
    if (size > 0 && !mapped)
        read = file.readAll();
    QByteArrayView all = mapped ? QByteArrayView(mapped, size) : QByteArrayView(read);
    if (all.startsWith("\xEF\xBB\xBF")) // a byte order mark, as spreadsheets write it
        all = all.sliced(3);
    // Builds the error without throwing it, so each use reads throw refuse(...); every message
    // ends by saying nothing was imported.
    const auto refuse = [&](qint64 line, const QString& why) {
        return AdminError(tr("%1:%2: %3; nothing was imported").arg(csvPath).arg(line).arg(why));
    };

    // Lines one by one: offset of the next line's start, or -1 at the end.
    qsizetype at = 0;
    // Splits at '\n' and drops one trailing '\r', so both kinds of line end work; the last line
    // needs no line end.
    const auto nextLine = [&](QByteArrayView& line) {
        if (at >= all.size())
            return false;
        const void* end = std::memchr(all.data() + at, '\n', size_t(all.size() - at));
        const qsizetype stop = end ? static_cast<const char*>(end) - all.data() : all.size();
        line = all.sliced(at, stop - at);
        if (line.endsWith('\r'))
            line.chop(1);
        // After the last line `at` passes the end of `all`, so the next call returns false.
        at = stop + 1;
        return true;
    };

    std::vector<QByteArrayView> fields;
    std::vector<QByteArray> scratch;
    QByteArrayView line;
    if (!nextLine(line))
        throw refuse(1, tr("the file is empty; its first line must name the columns"));
    if (splitFields(line, fields, scratch) != Split::Ok)
        throw refuse(1, tr("the header is not a line of column names"));
    std::vector<int> positions;
    QStringList columns;
    // Header names match in any letter case and are kept as the schema spells them.
    for (const QByteArrayView field : fields) {
        const QString n = QString::fromUtf8(field);
        const auto found =
            std::find_if(schema::ReadingColumns.cbegin(), schema::ReadingColumns.cend(),
                         [&](const QString& c) { return c.compare(n, Qt::CaseInsensitive) == 0; });
        if (found == schema::ReadingColumns.cend())
            throw refuse(1, tr("unknown column \"%1\"; the columns are %2")
                                .arg(n, schema::ReadingColumns.join(QStringLiteral(", "))));
        if (columns.contains(*found))
            throw refuse(1, tr("column %1 appears twice").arg(*found));
        columns << *found;
        positions.push_back(int(found - schema::ReadingColumns.cbegin()));
    }
    // The index of a position among the header's columns, or positions.size() when the header
    // lacks it.
    const auto columnOf = [&](int position) {
        return int(std::find(positions.begin(), positions.end(), position) - positions.begin());
    };
    const int deviceColumn = columnOf(1);
    const int timeColumn = columnOf(schema::TimeColumn);
    // The reading-number column is optional; when present, its numbers must be unique in the file.
    const int keyColumn = columnOf(0);
    for (const int c : {deviceColumn, timeColumn}) {
        if (c == int(positions.size()))
            throw refuse(1, tr("the header lacks the column %1")
                                .arg(schema::ReadingColumns[c == deviceColumn ? 1 : 21]));
    }

    // The known device ids are fetched once, so each line's device is a set lookup.
    auto db = storage.connect();
    std::unordered_set<qint64> devices;
    for (const auto& row : db->fetch("SELECT sb_id FROM sb_tb", {}))
        devices.insert(row[0].toLongLong());

    // Everything is read and checked before the database is locked.
    const auto convert = [&](QByteArrayView text, qint64 lineNo, std::vector<QVariant>* values) {
        // convert leaves its split in `fields` and `scratch`, which the loop reads right after the
        // call; another split in between would replace them.
        const Split split = splitFields(text, fields, scratch);
        if (split == Split::Unclosed)
            throw refuse(lineNo, tr("a quoted value is not closed"));
        if (split == Split::AfterQuote)
            throw refuse(lineNo, tr("text after the closing quote of a value"));
        if (fields.size() != positions.size())
            throw refuse(lineNo,
                         tr("%1 values for %2 columns").arg(fields.size()).arg(positions.size()));
        // With `values` the row is sized to the column count and each field converted into it;
        // without, the line is only checked.
        if (values)
            values->resize(positions.size());
        for (size_t i = 0; i < positions.size(); ++i) {
            const QString problem =
                readingValue(positions[i], fields[i], values ? &(*values)[i] : nullptr);
            if (!problem.isEmpty())
                throw refuse(lineNo, tr("column %1: %2").arg(columns[qsizetype(i)], problem));
        }
    };
    // kept: lines to insert; lineOf: first line of each device-and-time key; lineOfKey: line of
    // each reading number.
    std::vector<Kept> kept;
    std::unordered_map<Key, qint64, KeyHash> lineOf;
    std::unordered_map<qint64, qint64> lineOfKey;
    // Room for about as many lines as the file can hold, so the tables never grow in steps.
    const size_t expected = size_t(all.size() / 48 + 16);
    kept.reserve(expected);
    lineOf.reserve(expected);
    if (keyColumn < int(positions.size()))
        lineOfKey.reserve(expected);
    struct Range {
        QByteArray first, last;
    };
    // Per device, the earliest and latest time text among kept lines, bounding the query for
    // stored readings.
    QHash<qint64, Range> ranges;
    // lineNo starts at 1 for the header; inFile counts duplicates within the file, unknown the
    // readings of devices not in sb_tb.
    qint64 lineNo = 1, inFile = 0, unknown = 0;
    while (nextLine(line)) {
        ++lineNo;
        // Blank lines are skipped but still counted, so line numbers in messages match the file.
        if (line.trimmed().isEmpty())
            continue;
        convert(line, lineNo, nullptr);
        // convert has accepted both fields, so both optionals hold values.
        const Key key{*wholeNumberOf(fields[size_t(deviceColumn)]),
                      *wallClockSeconds(fields[size_t(timeColumn)])};
        if (!devices.count(key.device)) {
            if (!options.allowUnknownDevices)
                throw refuse(lineNo, tr("there is no device %1; add it first (device add or "
                                        "device import), or keep such readings with "
                                        "--allow-unknown-devices")
                                         .arg(key.device));
            ++unknown;
        }
        if (keyColumn < int(positions.size())) {
            const qint64 id = *wholeNumberOf(fields[size_t(keyColumn)]);
            // A repeated reading number is refused whether or not failOnDuplicates is set.
            if (const auto [it, added] = lineOfKey.emplace(id, lineNo); !added)
                throw refuse(lineNo,
                             tr("reading number %1 is on line %2 already").arg(id).arg(it->second));
        }
        // The first line with a key is kept; later ones are refused under failOnDuplicates,
        // otherwise counted and skipped.
        if (const auto [it, added] = lineOf.emplace(key, lineNo); !added) {
            if (options.failOnDuplicates)
                throw refuse(lineNo, tr("device %1 at %2 is on line %3 already")
                                         .arg(key.device)
                                         .arg(QString::fromLatin1(fields[size_t(timeColumn)]))
                                         .arg(it->second));
            ++inFile;
            continue;
        }
        const QByteArrayView time = fields[size_t(timeColumn)];
        Range& range = ranges[key.device];
        // All times share one fixed layout, so comparing their bytes orders them as times; an
        // empty range takes the first time seen.
        if (range.first.isEmpty() || time < range.first)
            range.first = time.toByteArray();
        if (range.last.isEmpty() || time > range.last)
            range.last = time.toByteArray();
        // Only where the line lies is kept; its values are made again in the second pass.
        kept.push_back({line.data() - all.data(), line.size(), lineNo, key});
        if (lineNo % ProgressEvery == 0)
            progress << tr("%1: %2 lines read").arg(csvPath).arg(lineNo) << Qt::endl;
    }

    // Readings stored already, asked per device over the file's times only.
    std::unordered_set<Key, KeyHash> stored;
    // One query per device, bounded by that device's first and last time, so only rows that could
    // clash come back.
    for (auto it = ranges.cbegin(); it != ranges.cend(); ++it) {
        for (const auto& row :
             db->fetch("SELECT sb_data_time FROM sb_data_tb WHERE sb_id = $1 AND sb_data_time "
                       ">= $2 AND sb_data_time <= $3",
                       {qlonglong(it.key()), QString::fromLatin1(it->first),
                        QString::fromLatin1(it->last)})) {
            // Stored times are turned into the same seconds as the file's keys; one that does not
            // parse is left out.
            if (const auto seconds = wallClockSeconds(row[0].toString().toLatin1()))
                stored.insert({it.key(), *seconds});
        }
    }
    qint64 alreadyStored = 0;
    // With nothing stored in range `kept` stays as it is; otherwise it is filtered into `fresh`,
    // keeping the file's order.
    if (!stored.empty()) {
        std::vector<Kept> fresh;
        fresh.reserve(kept.size());
        for (const Kept& k : kept) {
            if (!stored.count(k.key)) {
                fresh.push_back(k);
                continue;
            }
            if (options.failOnDuplicates)
                throw refuse(
                    k.line,
                    tr("device %1 has a reading at this time stored already").arg(k.key.device));
            ++alreadyStored;
        }
        kept.swap(fresh);
    }

    // lateDuplicates are kept rows the insert did not store; they are counted with those stored
    // already.
    const auto summary = [&](qint64 imported, qint64 lateDuplicates) {
        QString text =
            tr("%1 readings %2 from %3")
                .arg(imported)
                .arg(options.checkOnly ? tr("would be imported") : tr("imported"), csvPath);
        if (inFile + alreadyStored + lateDuplicates > 0)
            text += tr("; %1 duplicates skipped (%2 within the file, %3 stored already)")
                        .arg(inFile + alreadyStored + lateDuplicates)
                        .arg(inFile)
                        .arg(alreadyStored + lateDuplicates);
        if (unknown > 0)
            text += tr("; %1 readings of devices that do not exist").arg(unknown);
        return text;
    };
    // A check-only run reports what would be imported and never opens a transaction.
    if (options.checkOnly) {
        out << summary(qint64(kept.size()), 0) << Qt::endl;
        return;
    }

    progress << tr("%1: %2 lines checked; inserting %3 readings")
                    .arg(csvPath)
                    .arg(lineNo)
                    .arg(kept.size())
             << Qt::endl;
    // Index of the next kept line for the insert callback.
    size_t next = 0;
    qint64 inserted = 0;
    db->begin();
    try {
        // insertNewReadings pulls rows through the callback until it returns false; each call
        // converts the next kept line into `row`.
        inserted = db->insertNewReadings(columns, [&](std::vector<QVariant>& row) {
            if (next == kept.size())
                return false;
            const Kept& k = kept[next++];
            // The line is split and converted again from the file's bytes; time values stay views
            // into them, which last until this function returns.
            convert(all.sliced(k.offset, k.length), k.line, &row);
            return true;
        });
        db->commit();
    } catch (const StorageError& e) {
        // A storage failure rolls back and is reported as AdminError with the database's message.
        db->rollback();
        throw AdminError(tr("%1: the database refused the readings: %2; nothing was imported")
                             .arg(csvPath, QString::fromUtf8(e.what()).trimmed()));
    } catch (...) {
        // Any other exception, such as a refusal from convert, also rolls back before it goes on.
        db->rollback();
        throw;
    }
    // Stored by someone else (live readings) since the check: still stored once.
    out << summary(inserted, qint64(kept.size()) - inserted) << Qt::endl;
}

} // namespace quellit::meterserver
