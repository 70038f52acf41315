/*
 * RowBatch keeps cells in two parallel arrays, a one-byte kind and a 64-bit value per cell, plus
 * one text buffer that Text cells point into by offset and size. handOffRows runs `fill` on a
 * helper thread that fills the batches of a BatchRing in turn, while the calling thread writes the
 * ready ones in the same order. The ring's mutex and condition variable keep the helper at most
 * HandOffBatches ahead and carry its exception back to the caller. When no thread can be started,
 * the caller fills and writes a single batch alternately.
 */
#include "meterserver/RowHandOff.h"

#include "meterserver/ValueText.h"
#include "protocol/AnswerWriter.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace quellit::meterserver {

void RowBatch::grow(int columns) {
    // Room for FullCells plus one more row, so the row that makes the batch full() still fits;
    // with 0 cells and 22 columns capacity becomes 16406.
    const qsizetype capacity = std::max(FullCells, m_cells) + columns;
    // The new arrays are left uninitialised: only the first m_cells are copied, and put writes
    // each later cell before writeTo reads it.
    auto kinds = std::make_unique_for_overwrite<Kind[]>(size_t(capacity));
    auto values = std::make_unique_for_overwrite<std::uint64_t[]>(size_t(capacity));
    std::copy_n(m_kinds.get(), m_cells, kinds.get());
    std::copy_n(m_values.get(), m_cells, values.get());
    m_kinds = std::move(kinds);
    m_values = std::move(values);
    m_capacity = capacity;
}

void RowBatch::addText(const char* utf8, qsizetype size) {
    // Offsets and sizes are kept in 32 bits each; no reading comes near that.
    if (m_textSize + size > qsizetype(UINT32_MAX))
        throw std::length_error("a row of the answer holds more than 4 GiB of text");
    if (m_textSize + size > m_textCapacity) {
        // Growing to twice the needed size keeps repeated appends from reallocating each time, and
        // never below FullTextBytes.
        const qsizetype capacity = std::max(FullTextBytes, 2 * (m_textSize + size));
        auto text = std::make_unique_for_overwrite<char[]>(size_t(capacity));
        std::copy_n(m_text.get(), m_textSize, text.get());
        m_text = std::move(text);
        m_textCapacity = capacity;
    }
    const auto offset = std::uint64_t(m_textSize);
    if (size > 0)
        std::memcpy(m_text.get() + m_textSize, utf8, size_t(size));
    m_textSize += size;
    // Offset in the high 32 bits and size in the low 32, as writeTo unpacks them; an offset stays
    // valid when m_text is reallocated.
    put(Text, offset << 32 | std::uint64_t(size));
}

void RowBatch::writeTo(protocol::AnswerWriter& out, int columns) const {
    const Kind* kind = m_kinds.get();
    const std::uint64_t* value = m_values.get();
    // Cells lie row after row, so one walk of the kind and value pointers visits them in order;
    // columns must equal the count each row was filled with.
    for (int r = 0; r < m_rows; ++r) {
        out.beginRow();
        for (int c = 0; c < columns; ++c, ++kind, ++value) {
            switch (*kind) {
            case Null:
                out.nullCell();
                break;
            case Integer:
                appendInteger(out, std::bit_cast<std::int64_t>(*value));
                break;
            case Real:
                appendReal(out, std::bit_cast<double>(*value));
                break;
            case Text:
                out.cell(
                    QByteArrayView(m_text.get() + (*value >> 32), qsizetype(*value & 0xffffffffu)));
                break;
            }
        }
        out.endRow();
    }
}

namespace {

// Batches circle between the two threads: the helper fills the free ones in turn, the caller
// writes the ready ones in the same turn and gives them back.
class BatchRing final {
  public:
    static constexpr int Size = HandOffBatches;

    // Both sides count next from 0, so slot next % Size is read in the order it was filled.
    RowBatch& batch(int index) { return m_batches[size_t(index % Size)]; }

    // Helper side. False when the caller wants no more.
    bool waitForFree() {
        std::unique_lock lock(m_mutex);
        // m_ready counts batches filled and not yet written, so while it is below Size the slot
        // the helper takes is never one the caller is still writing.
        m_changed.wait(lock, [&] { return m_stopped || m_ready < Size; });
        return !m_stopped;
    }
    void ready(bool last) {
        {
            const std::lock_guard lock(m_mutex);
            ++m_ready;
            m_done = last;
        }
        m_changed.notify_all();
    }
    void failed(std::exception_ptr failure) {
        {
            const std::lock_guard lock(m_mutex);
            m_failure = std::move(failure);
            m_done = true;
        }
        m_changed.notify_all();
    }

    // Caller side. False once every batch has been taken; then rethrows what the helper threw.
    bool waitForReady() {
        std::unique_lock lock(m_mutex);
        // Ready batches are taken before a failure is rethrown, so rows filled before the throw
        // are written first.
        m_changed.wait(lock, [&] { return m_ready > 0 || m_done; });
        if (m_ready > 0)
            return true;
        if (m_failure)
            std::rethrow_exception(m_failure);
        return false;
    }
    void written() {
        {
            const std::lock_guard lock(m_mutex);
            --m_ready;
        }
        m_changed.notify_all();
    }
    void stop() {
        {
            const std::lock_guard lock(m_mutex);
            m_stopped = true;
        }
        m_changed.notify_all();
    }

  private:
    std::array<RowBatch, Size> m_batches;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_ready = 0; // filled and not yet written, counted from the caller's next one
    bool m_done = false;
    bool m_stopped = false;
    std::exception_ptr m_failure;
};

} // namespace

void handOffRows(const std::function<bool(RowBatch&)>& fill, int columns,
                 protocol::AnswerWriter& out) {
    BatchRing ring;
    const auto helper = [&] {
        try {
            for (int next = 0;; ++next) {
                if (!ring.waitForFree())
                    return;
                RowBatch& batch = ring.batch(next);
                // clear keeps the arrays' capacity, so a reused batch does not allocate again.
                batch.clear();
                const bool more = fill(batch);
                ring.ready(!more);
                if (!more)
                    return;
            }
        } catch (...) {
            ring.failed(std::current_exception());
        }
    };
    std::thread thread;
    try {
        // std::thread throws std::system_error when no thread can be created.
        thread = std::thread(helper);
    } catch (const std::system_error&) {
        // No thread to be had: the same rows, stepped and written in turn.
        RowBatch& batch = ring.batch(0);
        for (bool more = true; more;) {
            batch.clear();
            more = fill(batch);
            batch.writeTo(out, columns);
        }
        return;
    }
    // Declared after ring, so it is destroyed first: on a normal return or a throw from writeTo,
    // stop makes waitForFree return false and the helper is joined while the ring it uses still
    // exists.
    struct Join {
        BatchRing& ring;
        std::thread& thread;
        ~Join() {
            ring.stop();
            thread.join();
        }
    } join{ring, thread};
    for (int next = 0; ring.waitForReady(); ++next) {
        ring.batch(next).writeTo(out, columns);
        ring.written();
    }
}

} // namespace quellit::meterserver
