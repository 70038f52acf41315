#pragma once

#include "platform/core/MemTable.h"

#include <QByteArrayView>
#include <QStringList>

#include <string_view>
#include <unordered_map>

class TServerMethodsClient;

// Device names for the readings of one fill: each device is looked up once, when its first
// reading comes, and its name reused for its further readings.
class DeviceNames final {
  public:
    // Index of the name of the device with this key, asking the server on its first use.
    // The key's bytes must outlive this object (they point into a loaded answer).
    int indexOf(TServerMethodsClient& proxy, QByteArrayView sbId);
    const QString& name(int index) const { return m_names.at(index); }
    qsizetype lookups() const { return m_names.size(); }

  private:
    std::unordered_map<std::string_view, int> m_index;
    QStringList m_names;
    quellit::MemTable m_lookup;
};
