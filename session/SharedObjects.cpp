/*
 * Keeps a single SharedObjects instance, readable through Shared and writable through
 * PublishedShared, plus two helpers that read it.
 */
#include "session/SharedObjects.h"

#include "platform/core/LanguageManager.h"

#include <QCoreApplication>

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
    // This does nothing until both the language manager and the settings file exist.
    if (!g_shared.lm1 || !Ini_File)
        return;
    // A missing [Language] Id gives index 0.
    g_shared.lm1->setCurrentIndex(
        Ini_File->readInteger(QStringLiteral("Language"), QStringLiteral("Id"), 0));
}

QString UnreachableNotice() {
    // When there is no connection, or the server is reachable, the result is empty, so views show
    // their data.
    if (!g_shared.con1 || g_shared.con1->serverReachable())
        return {};
    return QCoreApplication::translate("SharedObjects", "服务器无法连接，请稍后再试。");
}
