#pragma once

#include <QString>

namespace quellit {

// A settings file with the rules of the Windows profile routines: case-insensitive sections and
// keys, defaults for anything missing, quotes and blanks dropped on reading, values cut to 2047
// characters, decimal/0x/$ integers. Holds only the path: every read and write goes to the file.
// Writes replace the file atomically; a refused write throws Error("Unable to write to <path>").
class IniFile final {
  public:
    explicit IniFile(QString path) : m_path(std::move(path)) {}

    const QString& fileName() const { return m_path; }
    // From the next write on, the file is readable by its owner only (it holds a secret). A
    // file that is owner-only already stays so on every write anyway.
    void setOwnerOnly(bool ownerOnly) { m_ownerOnly = ownerOnly; }
    // Owner-only from now on, the file as it is included, without rewriting it.
    void restrictToOwner();

    QString readString(const QString& section, const QString& key, const QString& def) const;
    void writeString(const QString& section, const QString& key, const QString& value);
    int readInteger(const QString& section, const QString& key, int def) const;
    void writeInteger(const QString& section, const QString& key, int value);

  private:
    QString m_path;
    bool m_ownerOnly = false;
};

// For tests: makes the next writes fail after the new content is written and before it replaces
// the file, as a full disk or a crash at that moment would.
void setIniCommitFailureForTest(bool fail);

} // namespace quellit
