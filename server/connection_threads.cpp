#include "connection_threads.h"

#include <iostream>
#include <thread>

namespace refserver {

ConnectionThreads::ConnectionThreads(std::size_t ceiling, std::chrono::milliseconds idleLife)
    : m_ceiling(ceiling)
    , m_idleLife(idleLife)
{ }

ConnectionThreads::~ConnectionThreads()
{
    shutdown();
}

void ConnectionThreads::enqueue(std::function<void()> job)
{
    std::lock_guard guard(m_lock);
    m_jobs.push_back(std::move(job));
    // Each idle thread takes one queued job; start one more when the jobs outnumber them.
    if (m_jobs.size() > m_idle && m_threads < m_ceiling) {
        try {
            std::thread(&ConnectionThreads::work, this).detach();
            ++m_threads;
            return;
        } catch (const std::system_error &error) {
            // No thread to be had now: the job waits for one that finishes.
            std::cerr << "corvane-refserver: cannot start a thread: " << error.what() << std::endl;
        }
    }
    m_wake.notify_one();
}

void ConnectionThreads::shutdown()
{
    std::unique_lock lock(m_lock);
    m_stopping = true;
    m_wake.notify_all();
    m_ended.wait(lock, [this] { return m_threads == 0; });
}

void ConnectionThreads::work()
{
    std::unique_lock lock(m_lock);
    while (true) {
        if (m_jobs.empty()) {
            if (m_stopping)
                break;
            ++m_idle;
            const bool woken = m_wake.wait_for(
                lock, m_idleLife, [this] { return !m_jobs.empty() || m_stopping; });
            --m_idle;
            if (!woken)
                break; // idle too long
            continue;
        }
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        job();
        job = nullptr; // the connection's resources go before the lock is taken again
        lock.lock();
    }
    --m_threads;
    // Notified under the lock: once shutdown() sees no threads, none touches this object again.
    m_ended.notify_all();
}

} // namespace refserver
