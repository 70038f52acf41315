#pragma once

#include "meterserver/BrokerAddress.h"

#include <QString>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

namespace quellit::meterserver {

class Storage;

struct LiveSettings {
    BrokerAddress broker;
    QString topic; // e.g. meters/+/reading
    // Servers of one installation that share the messages (MQTT 5 shared subscription); empty
    // for a lone server, whose plain subscription the broker also keeps across its restarts.
    QString group;
};

// The serve options --mqtt URL, --mqtt-topic, --mqtt-password-file, --mqtt-ca,
// --mqtt-client-id and --mqtt-share; `problem` says what is wrong with them.
std::optional<LiveSettings> liveSettings(const QString& url, const QString& topic,
                                         const QString& passwordFile, const QString& caFile,
                                         const QString& clientId, const QString& group,
                                         QString& problem);

// Takes readings from an MQTT broker into Sb_Data_Tb on a thread and database connection of its
// own. Messages arrive with QoS 1 in a persistent session and are acknowledged only after the
// batch holding them is committed (every 100 ms or 1,000 readings), so a crash loses nothing:
// the broker sends again what was not acknowledged, and the unique key on device and time
// stores a repeated reading once. Bad messages go to "<their topic>/rejected" with the reason.
class LiveReadings final {
  public:
    LiveReadings(Storage& storage, LiveSettings settings);
    ~LiveReadings(); // commits what has arrived, then disconnects
    LiveReadings(const LiveReadings&) = delete;
    LiveReadings& operator=(const LiveReadings&) = delete;

    static constexpr int BatchReadings = 1000;
    static constexpr int BatchMilliseconds = 100;

  private:
    Storage& m_storage;
    LiveSettings m_settings;
    std::atomic<bool> m_stopping{false};
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
};

} // namespace quellit::meterserver
