#pragma once

#include <QString>

#include <optional>

namespace quellit::meterserver {

// Where the MQTT broker is and who we are there: mqtt://[user@]host[:port], or mqtts:// for TLS.
struct BrokerAddress {
    bool tls = false;
    QString user;
    QString host;
    quint16 port = 1883;
    QString password; // from a file, never from the command line
    QString caFile;   // TLS: the CA that signed the broker's certificate; else the system's
    QString clientId; // stable across restarts, so the broker keeps our session
};

// Parses the URL part; `problem` says what is wrong with it.
std::optional<BrokerAddress> parseBrokerUrl(const QString& url, QString& problem);
// The first line of the file, or `problem`.
std::optional<QString> readPasswordFile(const QString& path, QString& problem);

} // namespace quellit::meterserver
