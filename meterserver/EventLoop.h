#pragma once

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quellit::meterserver {

// Something a loop watches: a socket, or another descriptor.
class Watched {
  public:
    virtual ~Watched() = default;
    virtual void ready(std::uint32_t events) = 0; // epoll events
};

// One thread that owns what it watches: everything registered with it is touched only on its
// thread, and other threads hand it work with post(). It sleeps until a descriptor is ready, a
// task comes or the earliest deadline is due; nothing wakes it on a period.
class EventLoop final {
  public:
    using Clock = std::chrono::steady_clock;

    explicit EventLoop(int index);
    ~EventLoop(); // stops and joins
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    int index() const { return m_index; }

    // Starts the thread; `started` runs on it first.
    void start(std::function<void()> started = {});
    // Any thread: runs on the loop's thread soon. After stop() tasks are dropped.
    void post(std::function<void()> task);
    // Any thread: the loop runs `stopping` on its thread, then ends; joins.
    void stop(std::function<void()> stopping = {});

    bool inLoopThread() const { return std::this_thread::get_id() == m_threadId.load(); }
    // Ends the process with a message when called on another thread: a socket touched by two
    // threads is a fault that must never pass quietly.
    void assertInLoopThread(const char* where) const;

    // Loop thread only.
    void watch(int fd, std::uint32_t events, Watched* watched);
    void change(int fd, std::uint32_t events, Watched* watched);
    void unwatch(int fd);
    // The loop runs onDeadline no later than the earliest time asked for.
    void wakeAt(Clock::time_point when);
    void setDeadlineHandler(std::function<void(Clock::time_point now)> handler);
    // Runs at the end of every wake-up, after the ready descriptors and tasks were handled.
    void setAfterWake(std::function<void()> handler);

  private:
    void run(const std::function<void()>& started);
    void runTasks();
    bool tasksWaiting();

    const int m_index;
    int m_epoll = -1;
    int m_wake = -1;
    std::thread m_thread;
    std::atomic<std::thread::id> m_threadId{};
    std::mutex m_mutex;
    std::vector<std::function<void()>> m_tasks;
    bool m_stopping = false;
    bool m_stopped = false;
    std::function<void()> m_stoppingTask;
    Clock::time_point m_deadline = Clock::time_point::max();
    std::function<void(Clock::time_point)> m_onDeadline;
    std::function<void()> m_afterWake;
};

} // namespace quellit::meterserver
