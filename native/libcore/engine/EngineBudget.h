// How many engine processes one kind of work may run at once. Each is a
// whole engine of some tens of megabytes, and work comes in parallel: a
// place is held for as long as the process lives and given back by its
// guard.
#pragma once

#include <condition_variable>
#include <mutex>

namespace tavrine::engine {

class EngineBudget {
public:
    // A held place; moving it hands the place on.
    class Held {
    public:
        Held() = default;
        explicit Held(EngineBudget &budget);
        ~Held();
        Held(Held &&other) noexcept;
        Held &operator=(Held &&other) noexcept;
        Held(const Held &) = delete;
        Held &operator=(const Held &) = delete;

    private:
        EngineBudget *m_budget = nullptr;
    };

    explicit EngineBudget(int processes);

    // Places held now (for tests).
    int held();

private:
    void acquire();
    void release();

    std::mutex m_mutex;
    std::condition_variable m_freed;
    int m_free;
    int m_processes;
};

// The delay measurements' engines: the shared pool's instance, its
// converter runs, the instances of configurations a pool slot can't carry
// and the certificate checks that name a failure. Four at most, so a long
// server list costs a small machine a bounded share of its memory.
EngineBudget &delayEngines();

} // namespace tavrine::engine
