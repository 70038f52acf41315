/*
 * Defines the upgrader's construction, destruction, its update check entry point and its busy
 * query.
 */
#include "platform/AutoUpgrader.h"

namespace quellit {

AutoUpgrader::AutoUpgrader(QObject* parent) : QObject(parent) {}

AutoUpgrader::~AutoUpgrader() = default;

void AutoUpgrader::CheckUpdate() {}

bool AutoUpgrader::busy() const
{
    return false;
}

} // namespace quellit
