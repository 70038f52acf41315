/*
 * Generates synthetic meter readings and publishes them to an MQTT broker until the requested
 * rounds are done or the stop flag is set. Each device has a Meter whose running totals reading()
 * advances and writes out as a compact JSON object. simulateMeters() builds the meters from a
 * seeded generator and spaces the publications evenly over each interval. Between publications one
 * poll loop flushes, reads and ticks the client. Publishing waits until the broker's connect
 * answer reports acceptance, and the loop keeps running after the last publication until the
 * client has nothing unacknowledged.
 */
#include "meterserver/Simulator.h"

#include "meterserver/AdminCommands.h"
#include "meterserver/MqttClient.h"
#include "meterserver/Schema.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <poll.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace quellit::meterserver {

namespace {

using Clock = std::chrono::steady_clock;

QString tr(const char* text) {
    return QCoreApplication::translate("QuellitServer", text);
}

// range caps the flow, base is the typical flow, phase shifts the daily curve, and forward and
// reverse are the register totals that each reading adds to.
struct Meter {
    double range;
    double base;
    double phase;
    double forward;
    double reverse;
};

double rounded(double value, double scale) {
    // Keeps steps of 1/scale: with a scale of 1000, 12.34567 becomes 12.346.
    return std::round(value * scale) / scale;
}

QByteArray reading(Meter& m, int device, const QDateTime& when, double hours,
                   std::mt19937_64& random) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double hourOfDay = when.time().hour() + when.time().minute() / 60.0;
    // The factor swings between 0.55 and 1.45 over a day, and the meter's phase sets when the peak
    // falls.
    const double daily = 1.0 + 0.45 * std::sin(hourOfDay / 24.0 * 2 * std::numbers::pi + m.phase);
    // About one reading in 500 is an empty pipe with zero flow. Of the others, about one in 250
    // jumps to between 92% and 102% of range.
    const bool emptyPipe = unit(random) < 0.002;
    double flow = emptyPipe ? 0.0 : m.base * daily * (0.9 + 0.2 * unit(random));
    if (!emptyPipe && unit(random) < 0.004)
        flow = m.range * (0.92 + 0.1 * unit(random));
    // The volume for this interval: at a flow of 30 with a 60 s interval, 30 × 0.01667 gives 0.5.
    const double forward = rounded(flow * hours, 1000);
    const double backward = unit(random) < 0.03 ? rounded(m.base * 0.02 * hours, 1000) : 0.0;
    // The totals are changed here, so each device's reading must always be made with that device's
    // own Meter.
    m.forward = rounded(m.forward + forward, 1000);
    m.reverse = rounded(m.reverse + backward, 1000);
    const auto flag = [](bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); };
    const QJsonObject o{{QStringLiteral("Sb_Id"), device},
                        {QStringLiteral("Ss_Ll"), rounded(flow, 1000)},
                        {QStringLiteral("Ss_Ls"), rounded(flow / 3600.0 / 0.0079, 1000)},
                        {QStringLiteral("Ll_Bfb"), rounded(flow / m.range * 100.0, 100)},
                        {QStringLiteral("Lc"), m.range},
                        {QStringLiteral("Gbj_Sx"), m.range * 0.9},
                        {QStringLiteral("Dbj_Sx"), m.range * 0.05},
                        {QStringLiteral("Zx_Lj"), m.forward},
                        {QStringLiteral("Fx_Lj"), m.reverse},
                        {QStringLiteral("Z_Lj"), forward},
                        {QStringLiteral("F_Lj"), backward},
                        {QStringLiteral("Sx_Bj"), flag(flow > m.range * 0.9)},
                        {QStringLiteral("Xx_Bj"), flag(!emptyPipe && flow < m.range * 0.05)},
                        {QStringLiteral("Kg_Bj"), flag(emptyPipe)},
                        {QStringLiteral("Sb_Data_Time"),
                         when.toString(QString::fromLatin1(schema::DateTimeFormat))}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

} // namespace

void simulateMeters(const SimulatorOptions& options, const std::atomic<bool>& stop,
                    QTextStream& progress) {
    if (options.devices < 1 || options.intervalSeconds < 1)
        throw AdminError(tr("--devices and --interval must be at least 1"));
    bool accepted = false;
    int refusal = 0;
    MqttClient client(options.broker, false,
                      {[&](int reason) {
                           accepted = reason == 0;
                           refusal = reason;
                       },
                       {},
                       {}});
    QString problem;
    if (!client.connect(problem))
        throw AdminError(tr("cannot reach the broker at %1:%2: %3")
                             .arg(options.broker.host)
                             .arg(options.broker.port)
                             .arg(problem));

    std::mt19937_64 random(options.seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<Meter> meters;
    for (int d = 0; d < options.devices; ++d) {
        // The draws come from the seeded generator in this fixed order, so the same seed and
        // device count give the same meters.
        const double range = std::array<double, 4>{40, 60, 100, 150}[size_t(random() % 4)];
        meters.push_back({range, range * (0.2 + 0.35 * unit(random)),
                          unit(random) * 2 * std::numbers::pi, rounded(unit(random) * 5e4, 1000),
                          0.0});
    }
    // Example with 12 devices every 60 s: hours is 0.01667 and spacing is 5 s, so publication k is
    // due 5k s after start and goes to device k % 12 + 1.
    const double hours = options.intervalSeconds / 3600.0;
    const auto spacing =
        std::chrono::duration<double>(double(options.intervalSeconds) / options.devices);
    const Clock::time_point start = Clock::now();
    qint64 published = 0;
    const qint64 total = options.rounds * options.devices;
    progress << tr("publishing a reading of each of %1 devices every %2 s to %3")
                    .arg(options.devices)
                    .arg(options.intervalSeconds)
                    .arg(options.topic)
             << Qt::endl;
    // After the last reading the loop keeps running until the broker has acknowledged every QoS 1
    // message, unless stop is set first.
    while (!stop.load() && (total == 0 || published < total || client.unacknowledged() > 0)) {
        const Clock::time_point due =
            start + std::chrono::duration_cast<Clock::duration>(spacing * double(published));
        // Nothing is published until the broker has accepted the connection.
        const bool more = accepted && (total == 0 || published < total);
        const Clock::time_point now = Clock::now();
        if (more && now >= due) {
            const int device = int(published % options.devices) + 1;
            // A device's readings are an interval (at least a second) apart, so their times differ.
            const QByteArray payload = reading(meters[size_t(device - 1)], device,
                                               QDateTime::currentDateTime(), hours, random);
            QString topic = options.topic;
            // Every "+" becomes the device number, so "meters/+/reading" for device 3 becomes
            // "meters/3/reading".
            topic.replace(QLatin1Char('+'), QString::number(device));
            if (!client.publish(topic, payload, problem))
                throw AdminError(tr("cannot publish: %1").arg(problem));
            ++published;
            // Goes straight back to check whether the next publication is already due, without
            // waiting on the socket.
            continue;
        }
        if (refusal != 0)
            throw AdminError(tr("the broker refused us: %1").arg(MqttClient::reasonText(refusal)));
        if (client.wantsWrite() && !client.flush())
            throw AdminError(tr("lost the broker connection"));
        // Sleeps until the next publication is due, but at most a second. With nothing left to
        // publish it waits the full second, so tick() still runs regularly.
        const int wait =
            more ? int(std::clamp<qint64>(
                       std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count(), 0,
                       1000))
                 : 1000;
        pollfd p{client.socket(), POLLIN, 0};
        if (::poll(&p, 1, wait) > 0 && !client.read())
            throw AdminError(tr("lost the broker connection"));
        client.tick();
    }
    client.disconnect();
    progress << tr("%1 readings published").arg(published) << Qt::endl;
}

} // namespace quellit::meterserver
