#pragma once

// The workers that serve connections. httplib hands each accepted connection to one task, which
// answers its requests until the client closes it or it stays idle past the keep-alive timeout;
// a kept-alive connection therefore holds its worker while it waits. With a fixed pool, clients
// beyond the pool's size would wait unanswered for as long as earlier clients stayed connected,
// so every connection gets a thread of its own: an idle one when there is one, a new one
// otherwise, up to a ceiling far above what a document server's clients keep open.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace refserver {

class ConnectionThreads : public httplib::TaskQueue
{
public:
    // Threads beyond the ceiling are not started; their connections wait for a free thread.
    // A thread left without work for `idleLife` ends.
    explicit ConnectionThreads(
        std::size_t ceiling = 512, std::chrono::milliseconds idleLife = std::chrono::seconds(30));
    ~ConnectionThreads() override;

    void enqueue(std::function<void()> job) override;
    void shutdown() override; // runs what is queued, then waits for every thread to end

private:
    void work();

    const std::size_t m_ceiling;
    const std::chrono::milliseconds m_idleLife;
    std::mutex m_lock;
    std::condition_variable m_wake; // a job came, or shutdown
    std::condition_variable m_ended; // a thread ended
    std::deque<std::function<void()>> m_jobs;
    std::size_t m_threads = 0;
    std::size_t m_idle = 0; // threads waiting for a job
    bool m_stopping = false;
};

} // namespace refserver
