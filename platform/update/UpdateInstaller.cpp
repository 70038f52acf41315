/*
 * Stages each file of an update as a hidden temporary file beside its target, counting and hashing
 * the bytes as they arrive, then swaps all targets in with renames. Each file goes through begin,
 * any number of appends and finish; commit runs once at the end. append and finish act on the most
 * recently begun file and share one hash and one byte counter, so files are staged one after
 * another. Before replacing an existing file, commit hard-links it to a backup name, so a later
 * failed rename can be undone. Uncommitted temporaries are deleted with their QTemporaryFile
 * objects.
 */
#include "platform/update/UpdateInstaller.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace quellit {
namespace {

// Reads errno when called, so it must directly follow the failed system call.
QString systemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Syncing the directory makes the renames themselves durable; a directory that cannot be opened is
// skipped without error.
void syncDirectory(const QString& dir) {
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// A second name for the old file, so it can be put back if a later replacement fails.
QString keepOld(const QString& target, QString* error) {
    const QFileInfo info(target);
    // Tries names such as ".client.old-4711-0", ".client.old-4711-1", and so on; only EEXIST moves
    // on to the next number, and any other error stops at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString backup =
            info.dir().filePath(QStringLiteral(".%1.old-%2")
                                    .arg(info.fileName(), QString::number(::getpid()) + u'-' +
                                                              QString::number(attempt)));
        // A hard link leaves the target in place under its own name until the rename replaces it.
        if (::link(QFile::encodeName(target).constData(), QFile::encodeName(backup).constData()) ==
            0)
            return backup;
        if (errno != EEXIST)
            break;
    }
    *error = systemError();
    return {};
}

} // namespace

UpdateInstaller::UpdateInstaller(QString installDir) : m_dir(std::move(installDir)) {}

UpdateInstaller::~UpdateInstaller() = default;

QString UpdateInstaller::targetPath(const QString& name) const {
    return QDir(m_dir).filePath(name);
}

bool UpdateInstaller::begin(const UpdateFile& file, QString* error) {
    const QFileInfo target(targetPath(file.name));
    // Creates intermediate directories for names like "lib/a.so".
    if (!QDir().mkpath(target.absolutePath())) {
        *error = QStringLiteral("cannot create %1").arg(target.absolutePath());
        return false;
    }
    // Placed in the target's own directory so the later rename stays on one filesystem;
    // QTemporaryFile replaces XXXXXX.
    auto data = std::make_unique<QTemporaryFile>(
        target.dir().filePath(QStringLiteral(".%1.XXXXXX.part").arg(target.fileName())));
    if (!data->open()) {
        *error = data->errorString();
        return false;
    }
    // The hash, count and write flag restart for each file, which is why only the last staged file
    // can be appended to.
    m_staged.push_back({file, std::move(data)});
    m_hash.reset();
    m_received = 0;
    m_writeFailed = false;
    return true;
}

bool UpdateInstaller::append(const QByteArray& bytes) {
    auto& current = m_staged.back();
    // Counted before the check, so once the limit is passed every later call fails too.
    m_received += bytes.size();
    if (m_received > current.file.size)
        return false;
    m_hash.addData(bytes);
    // A write failure is only recorded: false from append always means too many bytes, and finish
    // reports the write error.
    if (current.data->write(bytes) != bytes.size())
        m_writeFailed = true;
    return true;
}

UpdateInstaller::Check UpdateInstaller::finish(QString* error) {
    auto& current = m_staged.back();
    // Content is checked before write errors, so a wrong size or hash reports Damaged even if a
    // write also failed.
    if (m_received != current.file.size || m_hash.result() != current.file.sha256)
        return Check::Damaged;
    // flush and fsync put the bytes on disk before any target is renamed over.
    if (m_writeFailed || !current.data->flush() || ::fsync(current.data->handle()) != 0) {
        *error = m_writeFailed ? current.data->errorString() : systemError();
        return Check::WriteFailed;
    }
    const QString target = targetPath(current.file.name);
    // The new file keeps the old file's permissions, such as the executable bit; a new file gets
    // 0644.
    current.data->setPermissions(QFileInfo::exists(target)
                                     ? QFile::permissions(target)
                                     : QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                           QFile::ReadOther);
    current.data->close();
    return Check::Good;
}

bool UpdateInstaller::commit(QString* failedName, QString* error) {
    struct Done {
        QString target;
        QString backup; // empty when there was no old file
    };
    std::vector<Done> done;
    // Undoes in reverse order: a backup is renamed back over its target, and a target that had no
    // old file is removed.
    auto rollBack = [&] {
        for (auto it = done.rbegin(); it != done.rend(); ++it) {
            if (it->backup.isEmpty())
                ::unlink(QFile::encodeName(it->target).constData());
            else
                ::rename(QFile::encodeName(it->backup).constData(),
                         QFile::encodeName(it->target).constData());
        }
    };

    for (auto& staged : m_staged) {
        const QString target = targetPath(staged.file.name);
        QString backup;
        if (QFileInfo::exists(target)) {
            backup = keepOld(target, error);
            if (backup.isEmpty()) {
                *failedName = staged.file.name;
                rollBack();
                return false;
            }
        }
        if (::rename(QFile::encodeName(staged.data->fileName()).constData(),
                     QFile::encodeName(target).constData()) != 0) {
            *error = systemError();
            *failedName = staged.file.name;
            // The target was left untouched by this failed rename, so only its fresh backup is
            // dropped; rollBack restores the earlier ones.
            if (!backup.isEmpty())
                ::unlink(QFile::encodeName(backup).constData());
            rollBack();
            return false;
        }
        // The file now lives at target, so its staged name is no longer deleted when the object
        // goes.
        staged.data->setAutoRemove(false);
        done.push_back({target, backup});
    }

    // Runs only after every rename succeeded; the backups are removed only once each directory has
    // been synced.
    for (const auto& d : done) {
        syncDirectory(QFileInfo(d.target).absolutePath());
        if (!d.backup.isEmpty())
            ::unlink(QFile::encodeName(d.backup).constData());
    }
    // Destroying the temporaries here leaves nothing staged for the destructor to remove.
    m_staged.clear();
    return true;
}

} // namespace quellit
