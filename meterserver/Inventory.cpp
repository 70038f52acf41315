/*
 * Implements the administrative commands for device classes and devices. Each command checks its
 * text arguments first, then opens one storage connection and does all its reads and writes inside
 * inTransaction, so an AdminError thrown midway rolls everything back. The shared checkers return
 * an empty text for good input and a translated message otherwise, and callers turn a message into
 * an AdminError. storedDeviceProblem holds the checks that need the database. importDevices parses
 * and checks the whole CSV file before it connects, then inserts every row in one transaction.
 */
#include "meterserver/Inventory.h"

#include "meterserver/AdminCommands.h"
#include "meterserver/CsvLine.h"
#include "meterserver/Storage.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QLocale>
#include <QSet>
#include <QTextStream>

#include <cmath>
#include <vector>

namespace quellit::meterserver {

namespace {

QString tr(const char* text) {
    // Translations are looked up under the context "QuellitServer", since these free functions
    // have no class of their own.
    return QCoreApplication::translate("QuellitServer", text);
}

using Values = std::vector<QVariant>;

template <typename Work> void inTransaction(StorageConnection& db, Work work) {
    // Any exception, a refusal or a failing commit, rolls back and is rethrown unchanged, so a
    // refused command leaves nothing behind.
    db.begin();
    try {
        work();
        db.commit();
    } catch (...) {
        db.rollback();
        throw;
    }
}

// An empty text when `text` is a usable key, else why not.
QString keyProblem(const QString& text, qint64& key) {
    // Trimmed before parsing, so " 12 " gives 12. Zero and negatives are refused, which lets 0
    // stand for "no key given" elsewhere. `key` is written only on success.
    const auto number = wholeNumber(text.trimmed());
    if (!number || *number <= 0)
        return tr("\"%1\" is not a positive whole number").arg(text);
    key = *number;
    return {};
}

qint64 key(const QString& option, const QString& text) {
    // An empty option gets a message of its own; any other problem is prefixed with the option,
    // e.g. "--id: "abc" is not a positive whole number".
    if (text.isEmpty())
        throw AdminError(tr("%1 is needed").arg(option));
    qint64 k = 0;
    if (const QString problem = keyProblem(text, k); !problem.isEmpty())
        throw AdminError(tr("%1: %2").arg(option, problem));
    return k;
}

// Names and addresses travel in statements and lists: one line of printable text.
QString textProblem(const QString& what, const QString& text, bool required) {
    // `required` governs only emptiness: an optional text is still checked for control characters
    // and length. The length is QString::size(), counted in UTF-16 units.
    if (required && text.isEmpty())
        return tr("%1 is empty").arg(what);
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return tr("%1 holds a control character (tab or line break)").arg(what);
    }
    if (text.size() > 200)
        return tr("%1 is longer than 200 characters").arg(what);
    return {};
}

QString coordinateProblem(const QString& what, const QString& text, double limit) {
    // Empty means "not given" and passes; pairing with the other coordinate is checked in
    // deviceProblem.
    if (text.isEmpty())
        return {};
    bool ok = false;
    // The C locale makes '.' the decimal point whatever the system locale; isfinite also refuses
    // infinities and NaN. With limit 90, "-90" passes and "90.5" fails.
    const double value = QLocale::c().toDouble(text, &ok);
    if (!ok || !std::isfinite(value) || std::abs(value) > limit)
        return tr("%1 \"%2\" is not a number from -%3 to %3").arg(what, text).arg(limit);
    return {};
}

QString deviceProblem(DeviceFields& d) {
    // Trims in place, so callers go on to store the trimmed values.
    d.name = d.name.trimmed();
    d.address = d.address.trimmed();
    d.longitude = d.longitude.trimmed();
    d.latitude = d.latitude.trimmed();
    // Checked in this order, and only the first problem is returned.
    for (const QString& problem : {textProblem(tr("the name"), d.name, true),
                                   textProblem(tr("the address"), d.address, false),
                                   coordinateProblem(tr("the longitude"), d.longitude, 180),
                                   coordinateProblem(tr("the latitude"), d.latitude, 90)}) {
        if (!problem.isEmpty())
            return problem;
    }
    // Exactly one coordinate given is refused: "12.5" with an empty latitude fails here.
    if (d.longitude.isEmpty() != d.latitude.isEmpty())
        return tr("give both longitude and latitude, or neither");
    return {};
}

QVariant orNull(const QString& text) {
    // An empty coordinate is stored as SQL NULL, not as an empty text.
    return text.isEmpty() ? QVariant() : QVariant(text);
}

bool exists(StorageConnection& db, const char* sql, const Values& values) {
    return !db.fetch(sql, values).empty();
}

qint64 count(StorageConnection& db, const char* sql, const Values& values) {
    // Takes the first column of the first row; the queries passed here (count(*), coalesce(max)+1)
    // always return exactly one row.
    return db.fetch(sql, values).at(0).at(0).toLongLong();
}

qint64 nextKey(StorageConnection& db, const char* sql) {
    // coalesce makes an empty table yield 1; callers run this inside their transaction, next to
    // the insert that uses it.
    return count(db, sql, {});
}

const char* const ClassExists = "SELECT 1 FROM sb_class_tb WHERE sb_class_id = $1";
const char* const DeviceExists = "SELECT 1 FROM sb_tb WHERE sb_id = $1";
// Excludes the device itself, so a device moving to the class it is already in does not clash with
// its own name.
const char* const NameTaken =
    "SELECT sb_id FROM sb_tb WHERE sb_class_id = $1 AND sb_name = $2 AND sb_id <> $3";
const char* const InsertDevice = "INSERT INTO sb_tb (sb_id, sb_class_id, sb_address, sb_name, "
                                 "p_x, p_y) VALUES ($1, $2, $3, $4, $5, $6)";

QString cell(const QVariant& v) {
    // NULL prints as an empty column, e.g. a device without coordinates.
    return v.isNull() ? QString() : v.toString();
}

void printRows(QTextStream& out, const QStringList& header,
               const std::vector<std::vector<QVariant>>& rows) {
    // Tab-separated, one line per row, which is why names and addresses may not hold tabs or line
    // breaks.
    out << header.join(u'\t') << '\n';
    for (const auto& row : rows) {
        QStringList texts;
        for (const QVariant& v : row)
            texts << cell(v);
        out << texts.join(u'\t') << '\n';
    }
    out.flush();
}

// Checks a device against what is stored, in the open transaction; empty when it fits.
QString storedDeviceProblem(StorageConnection& db, qint64 id, qint64 classId, const QString& name) {
    // Checks run in this order: class, then id, then name within the class.
    if (!exists(db, ClassExists, {classId}))
        return tr("there is no device class %1; create it with: class add --id %1 --name NAME")
            .arg(classId);
    if (exists(db, DeviceExists, {id}))
        return tr("a device %1 exists already").arg(id);
    if (exists(db, NameTaken, {classId, name, id}))
        return tr("class %1 has a device named %2 already; names are unique within a class")
            .arg(classId)
            .arg(name);
    return {};
}

} // namespace

void addClass(Storage& storage, const ClassFields& fields, QTextStream& out) {
    // Trimmed text is both checked and stored, so " Nord " is added as "Nord".
    const QString name = fields.name.trimmed();
    const QString city = fields.city.trimmed();
    for (const QString& problem :
         {textProblem(tr("the name"), name, true), textProblem(tr("the city"), city, false)}) {
        if (!problem.isEmpty())
            throw AdminError(problem);
    }
    // An empty --id leaves 0, which the transaction replaces with the next free number.
    qint64 id = fields.id.isEmpty() ? 0 : key(QStringLiteral("--id"), fields.id);
    auto db = storage.connect();
    inTransaction(*db, [&] {
        if (id == 0)
            id = nextKey(*db, "SELECT coalesce(max(sb_class_id), 0) + 1 FROM sb_class_tb");
        else if (exists(*db, ClassExists, {id}))
            throw AdminError(tr("a device class %1 exists already").arg(id));
        db->change("INSERT INTO sb_class_tb (sb_class_id, sb_class_name, sb_city) VALUES ($1, $2, "
                   "$3)",
                   {id, name, city});
    });
    out << tr("device class %1 (%2) added").arg(id).arg(name) << Qt::endl;
}

void listClasses(Storage& storage, QTextStream& out) {
    auto db = storage.connect();
    printRows(out, {tr("id"), tr("name"), tr("city"), tr("devices"), tr("accounts")},
              db->fetch("SELECT c.sb_class_id, c.sb_class_name, c.sb_city, (SELECT count(*) FROM "
                        "sb_tb d WHERE d.sb_class_id = c.sb_class_id), (SELECT count(*) FROM "
                        "suser_tb u WHERE u.sb_class_id = c.sb_class_id) FROM sb_class_tb c "
                        "ORDER BY c.sb_class_id",
                        {}));
}

void renameClass(Storage& storage, const ClassFields& fields, QTextStream& out) {
    const qint64 id = key(QStringLiteral("--id"), fields.id);
    const QString name = fields.name.trimmed();
    const QString city = fields.city.trimmed();
    // An empty name means keep the current one; hasCity tells "set the city to empty" apart from
    // "leave the city", so an empty --city clears it.
    if (name.isEmpty() && !fields.hasCity)
        throw AdminError(tr("give the new --name, --city, or both"));
    if (const QString p = textProblem(tr("the city"), city, false); !p.isEmpty())
        throw AdminError(p);
    if (const QString p = textProblem(tr("the name"), name, false); !p.isEmpty())
        throw AdminError(p);
    auto db = storage.connect();
    inTransaction(*db, [&] {
        // Existence is checked inside the transaction, so the update cannot touch a class that was
        // just removed.
        if (!exists(*db, ClassExists, {id}))
            throw AdminError(tr("there is no device class %1").arg(id));
        if (!name.isEmpty())
            db->change("UPDATE sb_class_tb SET sb_class_name = $2 WHERE sb_class_id = $1",
                       {id, name});
        if (fields.hasCity)
            db->change("UPDATE sb_class_tb SET sb_city = $2 WHERE sb_class_id = $1", {id, city});
    });
    out << tr("device class %1 changed").arg(id) << Qt::endl;
}

void removeClass(Storage& storage, const QString& idText, bool cascade, QTextStream& out) {
    const qint64 id = key(QStringLiteral("--id"), idText);
    auto db = storage.connect();
    qint64 devices = 0;
    qint64 accounts = 0;
    inTransaction(*db, [&] {
        // The counts are read in the same transaction as the deletes, so the reported totals match
        // what is removed.
        if (!exists(*db, ClassExists, {id}))
            throw AdminError(tr("there is no device class %1").arg(id));
        devices = count(*db, "SELECT count(*) FROM sb_tb WHERE sb_class_id = $1", {id});
        accounts = count(*db, "SELECT count(*) FROM suser_tb WHERE sb_class_id = $1", {id});
        if ((devices || accounts) && !cascade)
            throw AdminError(tr("device class %1 still has %2 devices and %3 accounts; move or "
                                "remove them first, or remove everything with --cascade")
                                 .arg(id)
                                 .arg(devices)
                                 .arg(accounts));
        // Readings go first, found through sb_tb while its rows still exist, then devices,
        // accounts and finally the class itself.
        db->change("DELETE FROM sb_data_tb WHERE sb_id IN (SELECT sb_id FROM sb_tb WHERE "
                   "sb_class_id = $1)",
                   {id});
        db->change("DELETE FROM sb_tb WHERE sb_class_id = $1", {id});
        db->change("DELETE FROM suser_tb WHERE sb_class_id = $1", {id});
        db->change("DELETE FROM sb_class_tb WHERE sb_class_id = $1", {id});
    });
    out << tr("device class %1 removed (with %2 devices and %3 accounts)")
               .arg(id)
               .arg(devices)
               .arg(accounts)
        << Qt::endl;
}

void addDevice(Storage& storage, const DeviceFields& given, QTextStream& out) {
    // A copy, because deviceProblem trims the fields in place.
    DeviceFields d = given;
    // --class is parsed before --id, so a missing class is reported first.
    const qint64 classId = key(QStringLiteral("--class"), d.classId);
    qint64 id = d.id.isEmpty() ? 0 : key(QStringLiteral("--id"), d.id);
    if (const QString problem = deviceProblem(d); !problem.isEmpty())
        throw AdminError(problem);
    auto db = storage.connect();
    inTransaction(*db, [&] {
        if (id == 0)
            id = nextKey(*db, "SELECT coalesce(max(sb_id), 0) + 1 FROM sb_tb");
        // A generated id cannot exist yet, but the class and name checks still apply to it.
        if (const QString problem = storedDeviceProblem(*db, id, classId, d.name);
            !problem.isEmpty())
            throw AdminError(problem);
        db->change(InsertDevice,
                   {id, classId, d.address, d.name, orNull(d.longitude), orNull(d.latitude)});
    });
    out << tr("device %1 (%2) added to class %3").arg(id).arg(d.name).arg(classId) << Qt::endl;
}

void listDevices(Storage& storage, const QString& classText, QTextStream& out) {
    auto db = storage.connect();
    const QStringList header = {tr("id"),      tr("class"),     tr("name"),
                                tr("address"), tr("longitude"), tr("latitude")};
    if (classText.isEmpty())
        printRows(out, header,
                  db->fetch("SELECT sb_id, sb_class_id, sb_name, sb_address, p_x, p_y FROM sb_tb "
                            "ORDER BY sb_id",
                            {}));
    else
        printRows(out, header,
                  db->fetch("SELECT sb_id, sb_class_id, sb_name, sb_address, p_x, p_y FROM sb_tb "
                            "WHERE sb_class_id = $1 ORDER BY sb_id",
                            {key(QStringLiteral("--class"), classText)}));
}

void moveDevice(Storage& storage, const QString& idText, const QString& classText,
                QTextStream& out) {
    const qint64 id = key(QStringLiteral("--id"), idText);
    const qint64 classId = key(QStringLiteral("--class"), classText);
    auto db = storage.connect();
    inTransaction(*db, [&] {
        // The name is needed to check that it is unique in the target class.
        const auto rows = db->fetch("SELECT sb_name FROM sb_tb WHERE sb_id = $1", {id});
        if (rows.empty())
            throw AdminError(tr("there is no device %1").arg(id));
        const QString name = cell(rows[0][0]);
        if (!exists(*db, ClassExists, {classId}))
            throw AdminError(tr("there is no device class %1").arg(classId));
        if (exists(*db, NameTaken, {classId, name, id}))
            throw AdminError(tr("class %1 has a device named %2 already; rename one of them "
                                "first")
                                 .arg(classId)
                                 .arg(name));
        db->change("UPDATE sb_tb SET sb_class_id = $2 WHERE sb_id = $1", {id, classId});
    });
    out << tr("device %1 moved to class %2").arg(id).arg(classId) << Qt::endl;
}

void removeDevice(Storage& storage, const QString& idText, bool cascade, QTextStream& out) {
    const qint64 id = key(QStringLiteral("--id"), idText);
    auto db = storage.connect();
    qint64 readings = 0;
    inTransaction(*db, [&] {
        if (!exists(*db, DeviceExists, {id}))
            throw AdminError(tr("there is no device %1").arg(id));
        // Readings are counted first, so without --cascade the refusal can state how many there
        // are.
        readings = count(*db, "SELECT count(*) FROM sb_data_tb WHERE sb_id = $1", {id});
        if (readings && !cascade)
            throw AdminError(tr("device %1 has %2 readings; remove them with it with --cascade")
                                 .arg(id)
                                 .arg(readings));
        // Readings are deleted before their device.
        db->change("DELETE FROM sb_data_tb WHERE sb_id = $1", {id});
        db->change("DELETE FROM sb_tb WHERE sb_id = $1", {id});
    });
    out << tr("device %1 removed (with %2 readings)").arg(id).arg(readings) << Qt::endl;
}

void importDevices(Storage& storage, const QString& csvPath, QTextStream& out) {
    // Text mode turns CRLF line endings into '\n'.
    QFile file(csvPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw AdminError(tr("cannot read %1: %2").arg(csvPath, file.errorString()));
    QTextStream in(&file);
    in.setEncoding(QStringConverter::Utf8);
    // Every refusal names the file and line and is thrown before the transaction or inside it, so
    // the import is all or nothing.
    const auto refuse = [&](qint64 line, const QString& why) {
        return AdminError(tr("%1:%2: %3; no device was imported").arg(csvPath).arg(line).arg(why));
    };

    // Each field by its plain name or by its column name.
    static const QList<QPair<QString, QString>> fieldNames = {
        {QStringLiteral("id"), QStringLiteral("Sb_Id")},
        {QStringLiteral("class"), QStringLiteral("Sb_Class_Id")},
        {QStringLiteral("name"), QStringLiteral("Sb_Name")},
        {QStringLiteral("address"), QStringLiteral("Sb_Address")},
        {QStringLiteral("longitude"), QStringLiteral("P_x")},
        {QStringLiteral("latitude"), QStringLiteral("P_y")}};
    bool ok = false;
    const QStringList header = splitCsv(in.readLine(), ok);
    std::vector<int> fieldOf; // per column: index into fieldNames
    for (const QString& raw : header) {
        const QString n = raw.trimmed();
        int found = -1;
        for (int f = 0; f < fieldNames.size(); ++f) {
            if (n.compare(fieldNames[f].first, Qt::CaseInsensitive) == 0 ||
                n.compare(fieldNames[f].second, Qt::CaseInsensitive) == 0)
                found = f;
        }
        if (found < 0)
            throw refuse(1, tr("unknown column \"%1\"; the columns are id, class, name, address, "
                               "longitude and latitude")
                                .arg(n));
        // The same field under both names, e.g. "name" and "Sb_Name", also counts as twice.
        if (std::find(fieldOf.begin(), fieldOf.end(), found) != fieldOf.end())
            throw refuse(1, tr("column %1 appears twice").arg(fieldNames[found].first));
        fieldOf.push_back(found);
    }
    // Indexes 1 and 2 are class and name; the other columns may be absent and then stay empty.
    for (int needed : {1, 2}) {
        if (std::find(fieldOf.begin(), fieldOf.end(), needed) == fieldOf.end())
            throw refuse(1, tr("the header lacks the column %1").arg(fieldNames[needed].first));
    }

    struct Row {
        qint64 line;
        qint64 id;
        qint64 classId;
        DeviceFields fields;
    };
    std::vector<Row> rows;
    QHash<qint64, qint64> lineOfId;
    QHash<QPair<qint64, QString>, qint64> lineOfName;
    // Numbering starts at 2 after the header; blank lines are skipped but still counted, so
    // reported line numbers match the file.
    for (qint64 lineNo = 2; !in.atEnd(); ++lineNo) {
        const QString line = in.readLine();
        if (line.trimmed().isEmpty())
            continue;
        const QStringList values = splitCsv(line, ok);
        if (!ok)
            throw refuse(lineNo, tr("a quoted value is not closed"));
        if (values.size() != header.size())
            throw refuse(lineNo,
                         tr("%1 values for %2 columns").arg(values.size()).arg(header.size()));
        Row row{lineNo, 0, 0, {}};
        // In the same order as fieldNames, so fieldOf[c] picks the field that column c fills.
        QString* targets[] = {&row.fields.id,      &row.fields.classId,   &row.fields.name,
                              &row.fields.address, &row.fields.longitude, &row.fields.latitude};
        for (size_t c = 0; c < fieldOf.size(); ++c)
            *targets[fieldOf[c]] = values[qsizetype(c)];
        QString problem = keyProblem(row.fields.classId, row.classId);
        // A blank id leaves row.id at 0, to be numbered at insert time.
        if (problem.isEmpty() && !row.fields.id.trimmed().isEmpty())
            problem = keyProblem(row.fields.id, row.id);
        if (problem.isEmpty())
            problem = deviceProblem(row.fields);
        if (!problem.isEmpty())
            throw refuse(lineNo, problem);
        // Duplicates within the file are caught here, before the database is touched; ids are
        // compared only when given.
        if (row.id && lineOfId.contains(row.id))
            throw refuse(lineNo,
                         tr("device %1 is on line %2 already").arg(row.id).arg(lineOfId[row.id]));
        // Keyed by class and trimmed name, since deviceProblem has already trimmed it.
        const QPair<qint64, QString> nameKey{row.classId, row.fields.name};
        if (lineOfName.contains(nameKey))
            throw refuse(lineNo, tr("class %1 gets a device named %2 on line %3 already")
                                     .arg(row.classId)
                                     .arg(row.fields.name)
                                     .arg(lineOfName[nameKey]));
        if (row.id)
            lineOfId.insert(row.id, lineNo);
        lineOfName.insert(nameKey, lineNo);
        rows.push_back(std::move(row));
    }

    auto db = storage.connect();
    inTransaction(*db, [&] {
        qint64 next = nextKey(*db, "SELECT coalesce(max(sb_id), 0) + 1 FROM sb_tb");
        // Starts above both the stored maximum and every id given in the file, so a generated id
        // cannot collide with a later explicit row: stored max 7 and file ids 3 and 12 make the
        // first unnumbered row 13, then 14.
        for (const Row& r : rows)
            next = std::max(next, r.id + 1);
        for (const Row& r : rows) {
            const qint64 id = r.id ? r.id : next++;
            // Each row is checked against the database, rows inserted earlier in this transaction
            // included; one refusal rolls back every row.
            if (const QString problem = storedDeviceProblem(*db, id, r.classId, r.fields.name);
                !problem.isEmpty())
                throw refuse(r.line, problem);
            db->change(InsertDevice, {id, r.classId, r.fields.address, r.fields.name,
                                      orNull(r.fields.longitude), orNull(r.fields.latitude)});
        }
    });
    // Counts the non-blank data rows, which are exactly the rows inserted.
    out << tr("%1 devices imported from %2").arg(rows.size()).arg(csvPath) << Qt::endl;
}

} // namespace quellit::meterserver
