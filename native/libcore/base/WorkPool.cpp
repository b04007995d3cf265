#include "base/WorkPool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace tavrine {

struct WorkPool::State {
    struct Job {
        size_t bytes;
        std::function<void()> task;
    };

    const size_t maxTasks;
    const size_t maxBytes;
    const std::chrono::milliseconds idleLimit;
    mutable std::mutex mutex;
    std::condition_variable room; // a task ended, or the pool closed
    std::condition_variable work; // a job came, or the pool closed
    std::deque<Job> jobs;
    size_t tasks = 0; // admitted and not yet ended
    size_t bytes = 0;
    size_t workers = 0;
    size_t idle = 0;
    bool closed = false;

    State(size_t t, size_t b, std::chrono::milliseconds i)
        : maxTasks(t)
        , maxBytes(b)
        , idleLimit(i)
    { }

    bool fits(size_t size) const { return tasks < maxTasks && (tasks == 0 || bytes + size <= maxBytes); }

    // Queues a job that fits, under the lock. Every admitted job has a
    // worker: there are never more tasks than maxTasks, and a new worker is
    // made whenever none is idle. When the system gives no thread, the job
    // waits for a busy worker if the caller may wait and one is left, and is
    // dropped otherwise. The thread starts under the lock, so no other
    // worker can take the job before it is known whether one started.
    bool admit(size_t size, std::function<void()> task, const std::shared_ptr<State> &self, bool mayWait)
    {
        ++tasks;
        bytes += size;
        jobs.push_back({size, std::move(task)});
        if (idle >= jobs.size()) {
            work.notify_one();
            return true;
        }
        ++workers;
        ++idle;
        try {
            std::thread(serve, self).detach();
            return true;
        } catch (const std::system_error &) {
            --workers;
            --idle;
            if (mayWait && workers > 0)
                return true;
            jobs.pop_back();
            --tasks;
            bytes -= size;
            return false;
        }
    }

    // Runs jobs until the pool closes and nothing is left; holds the state
    // so a worker may outlive the pool object. A worker counts as idle from
    // its creation, so run() never makes a second one for the same job.
    static void serve(std::shared_ptr<State> self)
    {
        std::unique_lock lock(self->mutex);
        for (;;) {
            self->work.wait_for(lock, self->idleLimit, [&] { return self->closed || !self->jobs.empty(); });
            --self->idle;
            // Nothing to do: the pool closed, or this worker was idle too
            // long. A job still waiting is always taken: run() counted on an
            // idle worker for it.
            if (self->jobs.empty()) {
                --self->workers;
                return;
            }
            Job job = std::move(self->jobs.front());
            self->jobs.pop_front();
            lock.unlock();
            job.task();
            // The task's captures go before its room is given back.
            job.task = nullptr;
            lock.lock();
            --self->tasks;
            self->bytes -= job.bytes;
            ++self->idle;
            self->room.notify_all();
        }
    }
};

WorkPool::WorkPool(size_t maxTasks, size_t maxBytes, std::chrono::milliseconds idleLimit)
    : m_state(std::make_shared<State>(maxTasks == 0 ? 1 : maxTasks, maxBytes, idleLimit))
{ }

WorkPool::~WorkPool()
{
    close();
}

bool WorkPool::run(size_t bytes, std::function<void()> task)
{
    State &s = *m_state;
    std::unique_lock lock(s.mutex);
    s.room.wait(lock, [&] { return s.closed || s.fits(bytes); });
    return !s.closed && s.admit(bytes, std::move(task), m_state, true);
}

bool WorkPool::tryRun(size_t bytes, std::function<void()> task)
{
    State &s = *m_state;
    std::unique_lock lock(s.mutex);
    return !s.closed && s.fits(bytes) && s.admit(bytes, std::move(task), m_state, false);
}

void WorkPool::waitIdle()
{
    State &s = *m_state;
    std::unique_lock lock(s.mutex);
    s.room.wait(lock, [&] { return s.tasks == 0; });
}

void WorkPool::close()
{
    std::lock_guard lock(m_state->mutex);
    m_state->closed = true;
    m_state->room.notify_all();
    m_state->work.notify_all();
}

size_t WorkPool::inFlight() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->tasks;
}

size_t WorkPool::workers() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->workers;
}

} // namespace tavrine
