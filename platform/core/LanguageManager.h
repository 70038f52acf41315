#pragma once

#include <QObject>
#include <QString>
#include <QTranslator>

namespace quellit {

// Current interface language: 0 = Chinese (the texts as designed), 1 = English. Changing the
// index re-translates every open form at once through QEvent::LanguageChange.
class LanguageManager final : public QObject {
    Q_OBJECT
  public:
    struct Language {
        const char* abbreviation;
        int id;
        const char* name;
        const char* file;
        const char* directory;
    };
    static const Language Languages[2];

    explicit LanguageManager(QObject* parent = nullptr);
    ~LanguageManager() override;

    int currentIndex() const { return m_index; }
    // Indexes other than 0 and 1 are ignored. Returns false when a language file is missing.
    bool setCurrentIndex(int index);

    // Directory holding lang/<dir>/<file>.qm; the executable's directory unless set.
    void setBaseDirectory(const QString& dir) { m_baseDir = dir; }
    QString languageFilePath(int index) const;

  private:
    void removeTranslators();

    int m_index = 0;
    QString m_baseDir;
    QTranslator m_app;
    QTranslator m_qt;
    bool m_installed = false;
};

} // namespace quellit
