#include "session/SharedObjects.h"

#include "platform/core/LanguageManager.h"

namespace {
SharedObjects g_shared;
}

const SharedObjects& Shared() {
    return g_shared;
}

SharedObjects& PublishedShared() {
    return g_shared;
}

void ApplyStoredLanguage() {
    if (!g_shared.lm1 || !Ini_File)
        return;
    g_shared.lm1->setCurrentIndex(
        Ini_File->readInteger(QStringLiteral("Language"), QStringLiteral("Id"), 0));
}
