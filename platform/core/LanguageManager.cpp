#include "platform/core/LanguageManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QLibraryInfo>

namespace quellit {

const LanguageManager::Language LanguageManager::Languages[2] = {
    {"CHS", 2052, "中文(简体，中国)", "CHS", "2052"},
    {"ENU", 1033, "英语(美国)", "ENU", "1033"},
};

LanguageManager::LanguageManager(QObject* parent) : QObject(parent) {
    // Chinese is the designed language; Qt's own texts (dialog buttons) follow it too.
    if (m_qt.load(QStringLiteral("qtbase_zh_CN"),
                  QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(&m_qt);
    }
}

LanguageManager::~LanguageManager() {
    removeTranslators();
}

QString LanguageManager::languageFilePath(int index) const {
    const QString base = m_baseDir.isEmpty() ? QCoreApplication::applicationDirPath() : m_baseDir;
    const Language& l = Languages[index];
    return QDir(base).filePath(QStringLiteral("lang/%1/%2.qm")
                                   .arg(QLatin1StringView(l.directory), QLatin1StringView(l.file)));
}

void LanguageManager::removeTranslators() {
    if (m_installed)
        QCoreApplication::removeTranslator(&m_app);
    m_installed = false;
}

bool LanguageManager::setCurrentIndex(int index) {
    if (index != 0 && index != 1)
        return true;
    if (index == m_index && (index == 0 || m_installed))
        return true;
    removeTranslators();
    QCoreApplication::removeTranslator(&m_qt);
    m_index = index;
    bool ok = true;
    if (index == 1) {
        ok = m_app.load(languageFilePath(1));
        if (ok) {
            QCoreApplication::installTranslator(&m_app);
            m_installed = true;
        }
    } else if (!m_qt.isEmpty()) {
        QCoreApplication::installTranslator(&m_qt);
    }
    // The application posts LanguageChange to its windows; deliver it now so that every open
    // form shows the new language before the caller goes on.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    return ok;
}

} // namespace quellit
