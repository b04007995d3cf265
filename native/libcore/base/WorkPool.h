// A pool of worker threads with a bound on the work in flight, counted in
// tasks and in bytes. Whoever hands work in waits while the bound is
// reached, or has it refused at once, so a peer that floods requests or
// stops reading replies slows the service down or is turned away instead of
// piling up threads and memory.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace tavrine {

class WorkPool {
public:
    // At most maxTasks tasks at work or waiting at once, whose sizes add up
    // to at most maxBytes; a single task larger than maxBytes runs alone. A
    // worker with nothing to do for idleLimit ends.
    WorkPool(size_t maxTasks, size_t maxBytes, std::chrono::milliseconds idleLimit = std::chrono::seconds(30));
    // Closes the pool; see close().
    ~WorkPool();
    WorkPool(const WorkPool &) = delete;
    WorkPool &operator=(const WorkPool &) = delete;

    // Waits until the task fits, then hands it to a worker (an idle one, or
    // a new one). False when the pool was closed first, or when no worker
    // is left and none can be started; the task is dropped.
    bool run(size_t bytes, std::function<void()> task);

    // Hands the task to a worker only when it fits at once; false (the task
    // dropped) when the bound is reached, the pool is closed or no worker
    // thread can be started. For work that is better refused than queued.
    bool tryRun(size_t bytes, std::function<void()> task);

    // Waits until no task is at work or waiting.
    void waitIdle();

    // Stops taking work and wakes anyone waiting in run(). Tasks already at
    // work go on to their end on their own threads, which may outlive the
    // pool; idle workers end.
    void close();

    // Tasks at work or waiting for a worker now, and the worker threads.
    size_t inFlight() const;
    size_t workers() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace tavrine
