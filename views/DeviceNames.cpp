/*
 * Caches device names for one fill: the first indexOf for a key asks the server once and stores
 * the name, and later calls reuse that index.
 */
#include "views/DeviceNames.h"

#include "protocol/Statements.h"
#include "session/CommandUnit.h"

using quellit::protocol::buildStatement;
using quellit::protocol::Statement;

int DeviceNames::indexOf(TServerMethodsClient& proxy, QByteArrayView sbId) {
    // The map key views the caller's bytes without copying them.
    const std::string_view key(sbId.data(), size_t(sbId.size()));
    if (const auto found = m_index.find(key); found != m_index.end())
        return found->second;
    quellit::loadInto(proxy, buildStatement(Statement::DeviceNameLookup, {QString::fromUtf8(sbId)}),
                      m_lookup);
    m_names.append(m_lookup.field(0));
    const int index = int(m_names.size()) - 1;
    m_index.emplace(key, index);
    return index;
}
