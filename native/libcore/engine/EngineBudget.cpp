/*
 * Counts free places under a mutex: constructing a guard on a budget waits for one, and destroying
 * or overwriting that guard gives it back.
 */
#include "engine/EngineBudget.h"

#include <utility>

namespace tavrine::engine {

EngineBudget::Held::Held(EngineBudget &budget)
    : m_budget(&budget)
{
    m_budget->acquire();
}

EngineBudget::Held::~Held()
{
    if (m_budget)
        m_budget->release();
}

// The source loses its budget pointer, so the place is given back once.
EngineBudget::Held::Held(Held &&other) noexcept
    : m_budget(std::exchange(other.m_budget, nullptr))
{ }

EngineBudget::Held &EngineBudget::Held::operator=(Held &&other) noexcept
{
    if (this != &other) {
        if (m_budget)
            m_budget->release();
        m_budget = std::exchange(other.m_budget, nullptr);
    }
    return *this;
}

// Zero or less becomes one place, or acquire would wait forever; m_processes copies m_free, which
// must stay declared first.
EngineBudget::EngineBudget(int processes)
    : m_free(processes > 0 ? processes : 1)
    , m_processes(m_free)
{ }

int EngineBudget::held()
{
    std::lock_guard lock(m_mutex);
    return m_processes - m_free;
}

void EngineBudget::acquire()
{
    std::unique_lock lock(m_mutex);
    // Checks the count again on waking, as another thread may have taken the place.
    m_freed.wait(lock, [this] { return m_free > 0; });
    --m_free;
}

void EngineBudget::release()
{
    {
        std::lock_guard lock(m_mutex);
        ++m_free;
    }
    m_freed.notify_one();
}

EngineBudget &delayEngines()
{
    // Never destroyed: a pool torn down at exit still gives its place back.
    static EngineBudget *budget = new EngineBudget(4);
    return *budget;
}

} // namespace tavrine::engine
