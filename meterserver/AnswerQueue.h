#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>

namespace quellit::meterserver {

// Thrown to the producer of an answer whose connection is gone or is closing.
struct QueueClosed {};
// Thrown to the producer when the client reads so slowly that the spill file would outgrow its
// limit: the answer is abandoned and the connection closed.
struct SpillLimitReached {};

// What one connection still has to send, in order. Up to `window` bytes wait in memory; beyond
// that they go to a temporary file of the connection's own (at most `spillLimit` bytes unread),
// so whoever produces an answer never waits for the client, and a slow reader costs its own
// queue and file, nothing else. One producer at a time (a worker, or the connection's loop);
// the connection's loop consumes.
class AnswerQueue final {
  public:
    AnswerQueue(qsizetype window, qint64 spillLimit);
    ~AnswerQueue();
    AnswerQueue(const AnswerQueue&) = delete;
    AnswerQueue& operator=(const AnswerQueue&) = delete;

    // Producer. Throws QueueClosed or SpillLimitReached, or std::runtime_error when the spill
    // file cannot be written.
    void append(QByteArrayView bytes);
    // Called by append (on the producer's thread) when the consumer has found the queue empty
    // and is waiting for more.
    void setWaker(std::function<void()> waker);

    // Consumer: the next bytes to send (empty when nothing is queued); stays valid until
    // consume() or the next front().
    QByteArrayView front();
    void consume(qsizetype bytes);
    // Consumer: nothing queued; the waker runs when that changes.
    bool emptyOrWait();
    qint64 size() const;
    qint64 spilled() const; // bytes waiting in the file

    void close(); // the producer's next append throws QueueClosed

  private:
    void spill(QByteArrayView bytes); // m_mutex held

    const qsizetype m_window;
    const qint64 m_spillLimit;
    mutable std::mutex m_mutex;
    std::deque<QByteArray> m_memory; // ahead of the file
    qsizetype m_frontDone = 0;       // bytes of m_memory.front() already sent
    qint64 m_memoryBytes = 0;
    int m_file = -1;
    qint64 m_fileRead = 0;
    qint64 m_fileWritten = 0;
    QByteArray m_fileChunk; // read from the file, being sent
    qsizetype m_fileChunkDone = 0;
    bool m_closed = false;
    bool m_waiting = false;
    std::function<void()> m_waker;
};

} // namespace quellit::meterserver
