/*
 * Queues one connection's outgoing bytes in order: a producer thread appends and the connection's
 * loop reads. Appends stay in memory while that part stays within the window; past it they go
 * through pwrite, at a growing offset, to an unnamed temporary file. The consumer calls front()
 * for the next memory block, or a chunk of up to 256 KiB read back with pread, then consume() to
 * mark what was sent. All state sits under one mutex, and emptyOrWait() and append() share
 * m_waiting, so an append after the consumer found the queue empty runs the waker.
 */
#include "meterserver/AnswerQueue.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace quellit::meterserver {

namespace {

constexpr qsizetype FileChunk = 256 * 1024;

// An unnamed file in the temporary folder: it is gone with its descriptor, whatever happens.
int openSpillFile() {
    const QByteArray folder = QFile::encodeName(QDir::tempPath());
    // O_TMPFILE gives a file with no name at all. Where the file system refuses it, a named file
    // is made and unlinked at once, so either way only the descriptor holds it.
    int fd = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    QByteArray pattern = folder + "/quellit-spill-XXXXXX";
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0)
        ::unlink(pattern.constData());
    return fd;
}

// It reads errno, so it must be called straight after the failing system call.
[[noreturn]] void fileFailed(const char* what) {
    throw std::runtime_error(
        QCoreApplication::translate("QuellitServer", "cannot %1 the spill file: %2")
            .arg(QString::fromLatin1(what), QString::fromLocal8Bit(std::strerror(errno)))
            .toStdString());
}

} // namespace

AnswerQueue::AnswerQueue(qsizetype window, qint64 spillLimit)
    : m_window(window), m_spillLimit(spillLimit) {}

AnswerQueue::~AnswerQueue() {
    if (m_file >= 0)
        ::close(m_file);
}

void AnswerQueue::setWaker(std::function<void()> waker) {
    const std::lock_guard lock(m_mutex);
    m_waker = std::move(waker);
}

// Empty input returns before the closed check, so it never throws.
void AnswerQueue::append(QByteArrayView bytes) {
    if (bytes.isEmpty())
        return;
    std::function<void()> wake;
    {
        const std::lock_guard lock(m_mutex);
        // After the closed check, the test below picks the place. With a 64 KiB window and 60 KiB
        // waiting, an 8 KiB append spills (68 > 64), and a 1-byte append right after it spills
        // too, because the file now holds unread bytes.
        if (m_closed)
            throw QueueClosed{};
        // Once bytes wait in the file (or were read from it and wait to be sent), later ones go
        // there too, so the order holds.
        if (m_fileWritten > m_fileRead || m_fileChunkDone < m_fileChunk.size() ||
            m_memoryBytes + bytes.size() > m_window)
            spill(bytes);
        else {
            m_memory.emplace_back(bytes.data(), bytes.size());
            m_memoryBytes += bytes.size();
        }
        if (m_waiting) {
            m_waiting = false;
            // The waker is copied under the lock and run after the lock is released; a waker that
            // called back into the queue would otherwise block on m_mutex. It runs once per wait,
            // since the flag is cleared here.
            wake = m_waker;
        }
    }
    if (wake)
        wake();
}

void AnswerQueue::spill(QByteArrayView bytes) {
    // The limit counts only unread file bytes, not the chunk already read out. With a 1 MiB limit
    // and 900 KiB unread, a 200 KiB append throws and none of it is written.
    if (m_fileWritten - m_fileRead + bytes.size() > m_spillLimit)
        throw SpillLimitReached{};
    if (m_file < 0 && (m_file = openSpillFile()) < 0)
        fileFailed("create");
    for (qsizetype done = 0; done < bytes.size();) {
        // Each write lands at m_fileWritten, so a partial write resumes where it stopped. EINTR
        // retries; any other failure or a zero-byte write throws, with the bytes already written
        // still counted.
        const ssize_t n = ::pwrite(m_file, bytes.data() + done, size_t(bytes.size() - done),
                                   off_t(m_fileWritten));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fileFailed("write");
        done += n;
        m_fileWritten += n;
    }
}

QByteArrayView AnswerQueue::front() {
    const std::lock_guard lock(m_mutex);
    // Memory blocks are always older than anything in the file, because append uses memory only
    // when the file and the current chunk are both empty, so they are sent first.
    if (!m_memory.empty())
        return QByteArrayView(m_memory.front()).sliced(m_frontDone);
    if (m_fileChunkDone < m_fileChunk.size())
        return QByteArrayView(m_fileChunk).sliced(m_fileChunkDone);
    if (m_fileRead == m_fileWritten)
        return {};
    // A chunk holds at most FileChunk bytes, so 600 KiB unread goes out as 256, 256 and 88 KiB.
    m_fileChunk.resize(qsizetype(std::min<qint64>(FileChunk, m_fileWritten - m_fileRead)));
    m_fileChunkDone = 0;
    for (qsizetype done = 0; done < m_fileChunk.size();) {
        const ssize_t n = ::pread(m_file, m_fileChunk.data() + done,
                                  size_t(m_fileChunk.size() - done), off_t(m_fileRead + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fileFailed("read");
        done += n;
    }
    m_fileRead += m_fileChunk.size();
    // Rewinding while the chunk is still being sent is sound: meanwhile appends see
    // m_fileChunkDone below the chunk's size and go to the file from offset 0, behind the chunk.
    if (m_fileRead == m_fileWritten) {
        // Drained: the file starts again from nothing, and gives its blocks back.
        m_fileRead = m_fileWritten = 0;
        [[maybe_unused]] const int rc = ::ftruncate(m_file, 0);
    }
    return QByteArrayView(m_fileChunk);
}

void AnswerQueue::consume(qsizetype bytes) {
    const std::lock_guard lock(m_mutex);
    // Bytes beyond the end of the front memory block are not carried over to the next block, so
    // the caller passes at most what front() returned.
    if (!m_memory.empty()) {
        m_frontDone += bytes;
        if (m_frontDone >= m_memory.front().size()) {
            m_memoryBytes -= m_memory.front().size();
            m_memory.pop_front();
            m_frontDone = 0;
        }
        return;
    }
    m_fileChunkDone += bytes;
    if (m_fileChunkDone >= m_fileChunk.size()) {
        m_fileChunk.clear();
        m_fileChunkDone = 0;
        // A big chunk once is no reason to hold its buffer.
        if (m_fileChunk.capacity() > FileChunk)
            m_fileChunk.squeeze();
    }
}

bool AnswerQueue::emptyOrWait() {
    const std::lock_guard lock(m_mutex);
    const bool empty =
        m_memory.empty() && m_fileChunkDone >= m_fileChunk.size() && m_fileRead == m_fileWritten;
    // The flag is set under the same lock that append takes, so any later append sees it; a
    // non-empty result clears it.
    m_waiting = empty;
    return empty;
}

qint64 AnswerQueue::size() const {
    const std::lock_guard lock(m_mutex);
    // The total is the unsent part of memory, plus the rest of the current chunk, plus the unread
    // file.
    return m_memoryBytes - m_frontDone + (m_fileChunk.size() - m_fileChunkDone) +
           (m_fileWritten - m_fileRead);
}

qint64 AnswerQueue::spilled() const {
    const std::lock_guard lock(m_mutex);
    return m_fileWritten - m_fileRead;
}

void AnswerQueue::close() {
    const std::lock_guard lock(m_mutex);
    m_closed = true;
    // With the waker dropped, nothing wakes the consumer after close.
    m_waker = nullptr;
}

} // namespace quellit::meterserver
