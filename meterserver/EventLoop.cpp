/*
 * Runs one epoll loop on its own thread. post() queues tasks under a mutex and writes the eventfd
 * to wake the sleeping loop. run() alternates epoll_wait with draining the task queue, hands ready
 * descriptors to their Watched objects, fires the deadline handler and ends each pass with the
 * after-wake hook. The eventfd is registered with a null data pointer, which is how run() tells it
 * apart from watched descriptors. stop() sets a flag under the mutex and wakes the loop, which
 * finishes its pass, runs the stopping task, drains once more, marks itself stopped so later posts
 * are dropped, and returns before stop() joins.
 */
#include "meterserver/EventLoop.h"

#include <QtGlobal>

#include <cerrno>
#include <stdexcept>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace quellit::meterserver {

EventLoop::EventLoop(int index) : m_index(index) {
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    // Nonblocking, so reading the eventfd drains its counter without ever blocking the loop.
    m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_epoll < 0 || m_wake < 0)
        throw std::runtime_error("cannot set up an event loop: out of file descriptors");
    epoll_event ev{};
    ev.events = EPOLLIN;
    // A null pointer marks the wake descriptor: run() reads it instead of calling ready().
    ev.data.ptr = nullptr;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &ev);
}

EventLoop::~EventLoop() {
    // Joins the thread before the descriptors close, since run() keeps using m_epoll and m_wake
    // until it returns.
    stop();
    ::close(m_epoll);
    ::close(m_wake);
}

void EventLoop::start(std::function<void()> started) {
    m_thread = std::thread([this, started = std::move(started)] { run(started); });
}

void EventLoop::post(std::function<void()> task) {
    bool wake = false;
    {
        const std::lock_guard lock(m_mutex);
        if (m_stopped)
            return;
        // The loop's own thread looks at its tasks before it sleeps: no need to wake it.
        wake = m_tasks.empty() && !inLoopThread();
        m_tasks.push_back(std::move(task));
    }
    // Only the post that makes an empty queue non-empty writes the eventfd; runTasks() takes the
    // whole queue at once, so later tasks share that wake-up.
    if (wake)
        ::eventfd_write(m_wake, 1);
}

bool EventLoop::tasksWaiting() {
    const std::lock_guard lock(m_mutex);
    return !m_tasks.empty();
}

void EventLoop::stop(std::function<void()> stopping) {
    {
        const std::lock_guard lock(m_mutex);
        // Only the first caller's stopping task is kept; later calls still wake the loop and join.
        if (!m_stopping) {
            m_stopping = true;
            m_stoppingTask = std::move(stopping);
        }
    }
    ::eventfd_write(m_wake, 1);
    if (m_thread.joinable())
        m_thread.join();
}

void EventLoop::assertInLoopThread(const char* where) const {
    if (!inLoopThread())
        qFatal("%s ran outside the event loop %d that owns it", where, m_index);
}

void EventLoop::watch(int fd, std::uint32_t events, Watched* watched) {
    assertInLoopThread("EventLoop::watch");
    epoll_event ev{};
    ev.events = events;
    ev.data.ptr = watched;
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev) != 0)
        throw std::runtime_error("cannot watch a socket");
}

void EventLoop::change(int fd, std::uint32_t events, Watched* watched) {
    assertInLoopThread("EventLoop::change");
    epoll_event ev{};
    ev.events = events;
    ev.data.ptr = watched;
    ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &ev);
}

void EventLoop::unwatch(int fd) {
    assertInLoopThread("EventLoop::unwatch");
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
}

void EventLoop::wakeAt(Clock::time_point when) {
    assertInLoopThread("EventLoop::wakeAt");
    // Keeps the earliest time: asking for a later one never postpones a pending deadline.
    m_deadline = std::min(m_deadline, when);
}

void EventLoop::setDeadlineHandler(std::function<void(Clock::time_point)> handler) {
    m_onDeadline = std::move(handler);
}

void EventLoop::setAfterWake(std::function<void()> handler) {
    m_afterWake = std::move(handler);
}

void EventLoop::runTasks() {
    std::vector<std::function<void()>> tasks;
    {
        const std::lock_guard lock(m_mutex);
        // Swapped out under the lock and run without it, so a task may post again; those tasks
        // wait for the next round.
        tasks.swap(m_tasks);
    }
    for (auto& task : tasks)
        task();
}

void EventLoop::run(const std::function<void()>& started) {
    m_threadId = std::this_thread::get_id();
    if (started)
        started();
    epoll_event events[128];
    for (;;) {
        int timeout = -1;
        if (tasksWaiting()) {
            // Rounded up to whole milliseconds so the loop does not wake just short of the
            // deadline and spin: 2.3 ms left gives 3. A past deadline clamps to 0, and a far one
            // to one day, after which the timeout is computed again.
            timeout = 0; // posted by this thread during the last wake-up
        } else if (m_deadline != Clock::time_point::max()) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(m_deadline - Clock::now());
            timeout = int(std::clamp<qint64>(left.count(), 0, 24 * 3600 * 1000));
        }
        const int ready = ::epoll_wait(m_epoll, events, 128, timeout);
        // On EINTR ready is -1, so the dispatch loop below does nothing and the pass continues.
        if (ready < 0 && errno != EINTR)
            qFatal("event loop %d: epoll_wait failed", m_index);
        // What other threads handed over first: it happened before the bytes that woke us.
        runTasks();
        for (int i = 0; i < ready; ++i) {
            if (events[i].data.ptr == nullptr) {
                // Reading resets the eventfd counter to zero, so it stops reporting readable until
                // the next write.
                eventfd_t scrap = 0;
                ::eventfd_read(m_wake, &scrap);
                continue;
            }
            static_cast<Watched*>(events[i].data.ptr)->ready(events[i].events);
        }
        // Runs tasks that the ready() handlers posted during this pass.
        runTasks();
        const auto now = Clock::now();
        if (now >= m_deadline) {
            // Reset before the handler runs, so the handler can call wakeAt() for its next
            // deadline.
            m_deadline = Clock::time_point::max();
            if (m_onDeadline)
                m_onDeadline(now);
        }
        if (m_afterWake)
            m_afterWake();
        std::function<void()> stopping;
        {
            const std::lock_guard lock(m_mutex);
            if (!m_stopping)
                continue;
            stopping = std::exchange(m_stoppingTask, {});
        }
        if (stopping)
            stopping();
        // Drains what the stopping task posted; anything posted after this is cleared below, and
        // post() ignores all later tasks.
        runTasks();
        if (m_afterWake)
            m_afterWake();
        const std::lock_guard lock(m_mutex);
        m_stopped = true;
        m_tasks.clear();
        return;
    }
}

} // namespace quellit::meterserver
