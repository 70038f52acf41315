#pragma once

#include "platform/update/UpdateDescriptor.h"

#include <QCryptographicHash>
#include <QTemporaryFile>

#include <memory>
#include <vector>

namespace quellit {

// Writes the files of one update beside their targets and puts them in place together or not at
// all: every file is complete, checked against its SHA-256 and on disk before the first target
// is replaced, each replacement is a rename, and a failure part-way puts the old files back.
class UpdateInstaller final {
  public:
    enum class Check { Good, Damaged, WriteFailed };

    explicit UpdateInstaller(QString installDir);
    ~UpdateInstaller(); // staged files that were never committed are removed

    // Starts the staged copy of file; false (with error) when it cannot be created.
    bool begin(const UpdateFile& file, QString* error);
    // False once more bytes arrived than the descriptor announced.
    bool append(const QByteArray& bytes);
    // Ends the current file: Good only when size and hash match and it reached the disk.
    Check finish(QString* error);

    // Replaces every target with its staged file. On failure nothing is changed and failedName
    // and error say why.
    bool commit(QString* failedName, QString* error);

    QString targetPath(const QString& name) const;

  private:
    struct Staged {
        UpdateFile file;
        std::unique_ptr<QTemporaryFile> data;
    };

    QString m_dir;
    std::vector<Staged> m_staged;
    QCryptographicHash m_hash{QCryptographicHash::Sha256};
    qint64 m_received = 0;
    bool m_writeFailed = false;
};

} // namespace quellit
