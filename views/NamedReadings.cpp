#include "views/NamedReadings.h"

#include "platform/core/Error.h"
#include "platform/core/MemTable.h"
#include "protocol/Statements.h"
#include "session/ClientState.h"
#include "session/CommandUnit.h"

#include <QCoreApplication>

#include <string>
#include <string_view>
#include <unordered_map>

using quellit::protocol::buildStatement;
using quellit::protocol::Statement;

namespace {

struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};

// Device names by key, the device list's first; the keys are the map's own, so the answer the
// rows come from may go while the names stay.
class DeviceNames final {
  public:
    DeviceNames(const std::vector<Tsb>& devices, QStringList& names, qsizetype& lookups)
        : m_names(names), m_lookups(lookups) {
        m_index.reserve(devices.size());
        for (const Tsb& device : devices) {
            if (m_index.emplace(device.Sb_Id.toStdString(), int(m_names.size())).second)
                m_names.append(device.Sb_Name);
        }
    }

    int indexOf(TServerMethodsClient& proxy, QByteArrayView sbId) {
        const std::string_view key(sbId.data(), size_t(sbId.size()));
        if (const auto found = m_index.find(key); found != m_index.end())
            return found->second;
        // Not in the list (a device added since the login, or none at all): the server knows.
        quellit::loadInto(proxy,
                          buildStatement(Statement::DeviceNameLookup, {QString::fromUtf8(sbId)}),
                          m_lookup);
        ++m_lookups;
        m_names.append(m_lookup.field(0));
        const int index = int(m_names.size()) - 1;
        m_index.emplace(std::string(key), index);
        return index;
    }

  private:
    std::unordered_map<std::string, int, KeyHash, std::equal_to<>> m_index;
    QStringList& m_names;
    qsizetype& m_lookups;
    quellit::MemTable m_lookup;
};

} // namespace

void fillNamedReadings(TServerMethodsClient& proxy, const QString& statement,
                       quellit::MemTable& scratch, const std::vector<Tsb>& devices,
                       NamedReadings& out, const FillProgress& progress) {
    out = {};
    quellit::loadInto(proxy, statement, scratch);
    // The answer is kept: the scratch table belongs to the next query.
    out.readings = scratch.takeData();
    const qsizetype rows = out.readings.rowCount();
    if (rows > 0 && out.readings.columnCount() < ReadingColumnCount)
        throw quellit::Error(
            QCoreApplication::translate("NamedReadings", "服务器应答的数据只有 %1 列，少于 %2 列。")
                .arg(out.readings.columnCount())
                .arg(ReadingColumnCount));
    if (progress)
        progress(0, rows);
    DeviceNames names(devices, out.names, out.lookups);
    out.nameOfRow.reserve(size_t(rows));
    for (qsizetype row = 0; row < rows; ++row) {
        out.nameOfRow.push_back(
            names.indexOf(proxy, out.readings.rawValue(row, ReadingDevicePosition)));
        if (progress && (row & 0xff) == 0xff)
            progress(row + 1, rows);
    }
}
