#include "meterserver/ReadingImport.h"

#include "meterserver/AdminCommands.h"
#include "meterserver/ReadingCheck.h"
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

constexpr qint64 ProgressEvery = 250000;

enum class Split { Ok, Unclosed, AfterQuote };

// Views of the fields of one CSV line; a quoted field with doubled quotes is unquoted into
// `scratch`. Blanks around unquoted fields do not count.
Split splitFields(QByteArrayView line, std::vector<QByteArrayView>& fields,
                  std::vector<QByteArray>& scratch) {
    fields.clear();
    scratch.clear();
    const qsizetype n = line.size();
    for (qsizetype i = 0;;) {
        if (i < n && line[i] == '"') {
            qsizetype j = i + 1;
            bool doubled = false;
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
            QByteArrayView inner = line.sliced(i + 1, j - i - 1);
            if (doubled) {
                scratch.push_back(inner.toByteArray().replace("\"\"", "\""));
                inner = scratch.back();
            }
            fields.push_back(inner);
            for (i = j + 1; i < n && (line[i] == ' ' || line[i] == '\t');)
                ++i;
            if (i < n && line[i] != ',')
                return Split::AfterQuote;
        } else {
            const void* comma = std::memchr(line.data() + i, ',', size_t(n - i));
            const qsizetype j = comma ? static_cast<const char*>(comma) - line.data() : n;
            fields.push_back(line.sliced(i, j - i).trimmed());
            i = j;
        }
        if (i >= n)
            return Split::Ok;
        ++i; // the comma
    }
}

struct Key {
    qint64 device;
    qint64 time;
    bool operator==(const Key&) const = default;
};
struct KeyHash {
    size_t operator()(const Key& k) const {
        return std::hash<qint64>()(k.device * 1000003 ^ k.time);
    }
};

// A line that passed every check, found again by its place in the file when it is inserted.
struct Kept {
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
    const uchar* mapped = size > 0 ? file.map(0, size) : nullptr;
    QByteArray read;
    if (size > 0 && !mapped)
        read = file.readAll();
    QByteArrayView all = mapped ? QByteArrayView(mapped, size) : QByteArrayView(read);
    if (all.startsWith("\xEF\xBB\xBF")) // a byte order mark, as spreadsheets write it
        all = all.sliced(3);
    const auto refuse = [&](qint64 line, const QString& why) {
        return AdminError(tr("%1:%2: %3; nothing was imported").arg(csvPath).arg(line).arg(why));
    };

    // Lines one by one: offset of the next line's start, or -1 at the end.
    qsizetype at = 0;
    const auto nextLine = [&](QByteArrayView& line) {
        if (at >= all.size())
            return false;
        const void* end = std::memchr(all.data() + at, '\n', size_t(all.size() - at));
        const qsizetype stop = end ? static_cast<const char*>(end) - all.data() : all.size();
        line = all.sliced(at, stop - at);
        if (line.endsWith('\r'))
            line.chop(1);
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
    QStringList names;
    for (const QByteArrayView field : fields)
        names << QString::fromUtf8(field);
    const ReadingCheck header(names);
    if (!header.namesProblem().isEmpty())
        throw refuse(1, header.namesProblem());
    const QStringList& columns = header.columns();
    const std::vector<int>& positions = header.positions();
    const auto columnOf = [&](int position) {
        return int(std::find(positions.begin(), positions.end(), position) - positions.begin());
    };
    const int deviceColumn = columnOf(1);
    const int timeColumn = columnOf(schema::TimeColumn);
    const int keyColumn = columnOf(0);
    // A whole number the check has passed already.
    const auto numberIn = [&](int column) {
        QVariant v;
        checkReadingText(1, fields[size_t(column)], &v);
        return qint64(v.toLongLong());
    };

    // One reading of a device and time, whoever stores it (live readings too).
    storage.addReadingKey();
    auto db = storage.connect();
    std::unordered_set<qint64> devices;
    for (const auto& row : db->fetch("SELECT sb_id FROM sb_tb", {}))
        devices.insert(row[0].toLongLong());

    // Everything is read and checked before the database is locked.
    const auto convert = [&](QByteArrayView text, qint64 lineNo, std::vector<QVariant>* values) {
        const Split split = splitFields(text, fields, scratch);
        if (split == Split::Unclosed)
            throw refuse(lineNo, tr("a quoted value is not closed"));
        if (split == Split::AfterQuote)
            throw refuse(lineNo, tr("text after the closing quote of a value"));
        if (fields.size() != positions.size())
            throw refuse(lineNo,
                         tr("%1 values for %2 columns").arg(fields.size()).arg(positions.size()));
        if (values)
            values->resize(positions.size());
        for (size_t i = 0; i < positions.size(); ++i) {
            const QString problem =
                checkReadingText(positions[i], fields[i], values ? &(*values)[i] : nullptr);
            if (!problem.isEmpty())
                throw refuse(lineNo, tr("column %1: %2").arg(columns[qsizetype(i)], problem));
        }
    };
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
    QHash<qint64, Range> ranges;
    qint64 lineNo = 1, inFile = 0, unknown = 0;
    while (nextLine(line)) {
        ++lineNo;
        if (line.trimmed().isEmpty())
            continue;
        convert(line, lineNo, nullptr);
        const Key key{numberIn(deviceColumn),
                      *wallClockSeconds(fields[size_t(timeColumn)].trimmed())};
        if (!devices.count(key.device)) {
            if (!options.allowUnknownDevices)
                throw refuse(lineNo, tr("there is no device %1; add it first (device add or "
                                        "device import), or keep such readings with "
                                        "--allow-unknown-devices")
                                         .arg(key.device));
            ++unknown;
        }
        if (keyColumn < int(positions.size())) {
            const qint64 id = numberIn(keyColumn);
            if (const auto [it, added] = lineOfKey.emplace(id, lineNo); !added)
                throw refuse(lineNo,
                             tr("reading number %1 is on line %2 already").arg(id).arg(it->second));
        }
        if (const auto [it, added] = lineOf.emplace(key, lineNo); !added) {
            if (options.failOnDuplicates)
                throw refuse(lineNo,
                             tr("device %1 at %2 is on line %3 already")
                                 .arg(key.device)
                                 .arg(QString::fromLatin1(fields[size_t(timeColumn)].trimmed()))
                                 .arg(it->second));
            ++inFile;
            continue;
        }
        const QByteArrayView time = fields[size_t(timeColumn)].trimmed();
        Range& range = ranges[key.device];
        if (range.first.isEmpty() || time < range.first)
            range.first = time.toByteArray();
        if (range.last.isEmpty() || time > range.last)
            range.last = time.toByteArray();
        kept.push_back({line.data() - all.data(), line.size(), lineNo, key});
        if (lineNo % ProgressEvery == 0)
            progress << tr("%1: %2 lines read").arg(csvPath).arg(lineNo) << Qt::endl;
    }

    // Readings stored already, asked per device over the file's times only.
    std::unordered_set<Key, KeyHash> stored;
    for (auto it = ranges.cbegin(); it != ranges.cend(); ++it) {
        for (const auto& row :
             db->fetch("SELECT sb_data_time FROM sb_data_tb WHERE sb_id = $1 AND sb_data_time "
                       ">= $2 AND sb_data_time <= $3",
                       {qlonglong(it.key()), QString::fromLatin1(it->first),
                        QString::fromLatin1(it->last)})) {
            if (const auto seconds = wallClockSeconds(row[0].toString().toLatin1()))
                stored.insert({it.key(), *seconds});
        }
    }
    qint64 alreadyStored = 0;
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
    if (options.checkOnly) {
        out << summary(qint64(kept.size()), 0) << Qt::endl;
        return;
    }

    progress << tr("%1: %2 lines checked; inserting %3 readings")
                    .arg(csvPath)
                    .arg(lineNo)
                    .arg(kept.size())
             << Qt::endl;
    size_t next = 0;
    qint64 inserted = 0;
    db->begin();
    try {
        inserted = db->insertNewReadings(columns, [&](std::vector<QVariant>& row) {
            if (next == kept.size())
                return false;
            const Kept& k = kept[next++];
            convert(all.sliced(k.offset, k.length), k.line, &row);
            return true;
        });
        db->commit();
    } catch (const StorageError& e) {
        db->rollback();
        throw AdminError(tr("%1: the database refused the readings: %2; nothing was imported")
                             .arg(csvPath, QString::fromUtf8(e.what()).trimmed()));
    } catch (...) {
        db->rollback();
        throw;
    }
    // Stored by someone else (live readings) since the check: still stored once.
    out << summary(inserted, qint64(kept.size()) - inserted) << Qt::endl;
}

} // namespace quellit::meterserver
