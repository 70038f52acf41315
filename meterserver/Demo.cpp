/*
 * Fills a new database with demo data in one transaction, rolled back on any exception: one class,
 * the requested number of devices around a city centre, a reading per device every interval over
 * the requested days, three announcements and an account named demo. Device and reading values
 * draw from an mt19937_64 seeded from the options, so the draws repeat for a seed; the password
 * comes from libsodium instead. Each Meter carries its register totals from one reading to the
 * next.
 */
#include "meterserver/AdminCommands.h"

#include "meterserver/Credentials.h"
#include "meterserver/Schema.h"
#include "meterserver/Storage.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTextStream>

#include <sodium.h>

#include <array>
#include <cmath>
#include <numbers>
#include <random>

namespace quellit::meterserver {

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("QuellitServer", text);
}

// Streets of the demo city; devices are spread over them.
const std::array<const char*, 12> Streets = {
    "东直门南大街", "朝阳门北大街", "建国路",     "西长安街", "王府井大街",   "西单北大街",
    "复兴门外大街", "学院路",       "中关村大街", "望京西路", "安定门外大街", "崇文门外大街"};

constexpr double CentreX = 116.397; // longitude
constexpr double CentreY = 39.909;  // latitude

// One simulated device: range sets the alarm limits and scale, base the usual flow, phase its
// daily curve.
struct Meter {
    double range;    // m³/h
    double diameter; // m
    double base;     // typical flow, m³/h
    double phase;
    qint64 forwardMilli = 0; // register totals in thousandths, so totals and amounts add exactly
    qint64 reverseMilli = 0;
};

QVariant milli(qint64 value) {
    return double(value) / 1000.0;
}

// Dividing a whole number by a power of ten gives the double nearest that decimal, so the
// values print as the meter shows them (1.259, not 1.2590000000000001).
QVariant rounded(double value, double perUnit) {
    // 1.2594 with perUnit 1000 gives 1259 / 1000 = 1.259.
    return std::round(value * perUnit) / perUnit;
}

QVariant flag(bool set) {
    return set ? QStringLiteral("1") : QStringLiteral("0");
}

QString randomPassword() {
    static const char alphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    QString out;
    // sizeof alphabet - 1 leaves out the terminating NUL; randombytes_uniform picks an index
    // without modulo bias.
    for (int i = 0; i < 12; ++i)
        out += QLatin1Char(alphabet[randombytes_uniform(sizeof alphabet - 1)]);
    return out;
}

} // namespace

void createDemo(Storage& storage, const DemoOptions& options, QTextStream& out) {
    // Each must be at least 1: the interval divides below, and zero devices or days would create
    // nothing.
    if (options.devices < 1 || options.days < 1 || options.intervalMinutes < 1)
        throw AdminError(tr("--devices, --days and --interval-minutes must be at least 1"));
    storage.createSchema();
    auto db = storage.connect();
    if (!db->isEmpty())
        throw AdminError(tr("database %1 already holds data; the demo needs a new file")
                             .arg(storage.describe()));
    // Called for its effect: a database without a token secret gets one on this read, done outside
    // the data transaction.
    db->tokenSecret();

    std::mt19937_64 random(options.seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const QString classId = QStringLiteral("1");
    const QString className = QStringLiteral("东湖水务");
    const QString password = randomPassword();
    const QByteArray hash = hashPassword(password);

    const QStringList readingColumns = schema::ReadingColumns.mid(1);
    db->begin();
    try {
        db->insert(QStringLiteral("Sb_Class_Tb"), schema::ClassColumns,
                   {classId, className, QStringLiteral("北京")});
        std::vector<Meter> meters;
        for (int d = 0; d < options.devices; ++d) {
            const QString street = QString::fromUtf8(Streets[size_t(d) % Streets.size()]);
            // Devices cycle through the 12 streets: d = 13 lands on the second street with number
            // 2 and house number 2 × 17 + 13 mod 7 = 40.
            const int number = d / int(Streets.size()) + 1;
            // Positions spread ±0.08° of longitude and ±0.06° of latitude around the centre.
            const double x = CentreX + (unit(random) - 0.5) * 0.16;
            const double y = CentreY + (unit(random) - 0.5) * 0.12;
            db->insert(QStringLiteral("Sb_Tb"), schema::DeviceColumns,
                       {d + 1, classId,
                        QStringLiteral("北京市%1%2号").arg(street).arg(number * 17 + d % 7),
                        QStringLiteral("%1%2号表").arg(street).arg(number),
                        QString::number(x, 'f', 6), QString::number(y, 'f', 6)});
            static constexpr std::array<double, 4> Ranges = {40, 60, 100, 150};
            const double range = Ranges[size_t(random() % Ranges.size())];
            // For range 100: diameter 0.05 + 100/1500 ≈ 0.117 m and typical flow between 20 and 55
            // m³/h.
            Meter m{range, 0.05 + range / 1500.0, range * (0.2 + 0.35 * unit(random)),
                    unit(random) * 2 * std::numbers::pi};
            m.forwardMilli = qint64(unit(random) * 5e7);
            m.reverseMilli = qint64(unit(random) * 2e5);
            meters.push_back(m);
        }

        const qint64 step = qint64(options.intervalMinutes) * 60;
        // Rounded down to a whole step, so each reading time is a multiple of the step since the
        // epoch.
        const qint64 now = QDateTime::currentSecsSinceEpoch() / step * step;
        // Two days at 15 minutes give 2 × 1440 / 15 = 192 readings per device.
        const qint64 steps = qint64(options.days) * 24 * 60 / options.intervalMinutes;
        const double hours = double(step) / 3600.0;
        // Counts down so readings run oldest first and the last one is at now.
        for (qint64 s = steps - 1; s >= 0; --s) {
            const QDateTime when = QDateTime::fromSecsSinceEpoch(now - s * step);
            const QString time = when.toString(QString::fromLatin1(schema::DateTimeFormat));
            const double hourOfDay = when.time().hour() + when.time().minute() / 60.0;
            for (int d = 0; d < options.devices; ++d) {
                Meter& m = meters[size_t(d)];
                const double daily =
                    1.0 + 0.45 * std::sin(hourOfDay / 24.0 * 2 * std::numbers::pi + m.phase);
                // About 0.2% of readings show an empty pipe with zero flow.
                const bool emptyPipe = unit(random) < 0.002;
                double flow = emptyPipe ? 0.0 : m.base * daily * (0.9 + 0.2 * unit(random));
                // A burst lies at 0.92–1.02 of the range, always above high = 0.9 × range; a
                // trickle at 0.01–0.045, always below low = 0.05 × range. The trickle draw happens
                // only when the burst draw fails.
                if (!emptyPipe && unit(random) < 0.004)
                    flow = m.range * (0.92 + 0.1 * unit(random)); // burst: upper alarm
                else if (!emptyPipe && unit(random) < 0.004)
                    flow = m.range * (0.01 + 0.035 * unit(random)); // trickle: lower alarm
                const double high = m.range * 0.9;
                const double low = m.range * 0.05;
                const bool reverse = unit(random) < 0.03;
                // Volume in thousandths over one step: 12 m³/h for 0.25 h gives 3000.
                const qint64 forward = qint64(std::llround(flow * hours * 1000.0));
                const qint64 backward =
                    reverse ? qint64(std::llround(m.base * 0.02 * unit(random) * hours * 1000.0))
                            : 0;
                m.forwardMilli += forward;
                m.reverseMilli += backward;
                // Flow per second divided by this cross-section gives velocity in m/s; diameter
                // 0.1 m gives about 0.00785 m².
                const double area = std::numbers::pi * m.diameter * m.diameter / 4.0;
                db->insert(QStringLiteral("Sb_Data_Tb"), readingColumns,
                           {d + 1,
                            rounded(flow, 1000),
                            rounded(flow / 3600.0 / area, 1000),
                            rounded(flow / m.range * 100.0, 100),
                            3,
                            0.5,
                            1000,
                            0.01,
                            50,
                            1,
                            m.range,
                            high,
                            low,
                            milli(m.forwardMilli),
                            milli(m.reverseMilli),
                            milli(forward),
                            milli(backward),
                            flag(flow > high),
                            flag(!emptyPipe && flow < low),
                            flag(emptyPipe),
                            time});
            }
        }

        const std::array<std::pair<const char*, const char*>, 3> notices = {{
            {"系统将于本周日凌晨2:00至4:00维护，届时暂停抄表。", "维护通知"},
            {"请各片区于每月5日前核对上月用水量。", "提醒"},
            {"新版客户端已发布，登录后将自动提示更新。", "更新"},
        }};
        int noticeId = 0;
        for (const auto& [text, tag] : notices)
            db->insert(QStringLiteral("Gg_Tb"), schema::AnnouncementColumns,
                       {++noticeId, QString::fromUtf8(text), QString::fromUtf8(tag)});
        // Added inside the transaction, so a failure leaves no account without its data.
        db->addAccount(classId, QStringLiteral("demo"), hash);
        db->commit();
    } catch (...) {
        db->rollback();
        throw;
    }
    out << tr("demo data in %1: class %2 %3 (北京), %4 devices, %5 readings")
               .arg(storage.describe(), classId, className)
               .arg(options.devices)
               .arg(qint64(options.devices) * options.days * 24 * 60 / options.intervalMinutes)
        << Qt::endl;
    out << tr("account: demo") << Qt::endl;
    // The password is shown only here; the database keeps only its hash.
    out << tr("password: %1").arg(password) << Qt::endl;
}

} // namespace quellit::meterserver
