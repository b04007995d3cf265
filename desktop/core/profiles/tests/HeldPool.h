// Holds the shared worker pool's only thread until released, so a test
// decides when work handed to the pool runs.
#pragma once

#include <QSemaphore>
#include <QThreadPool>

#include <utility>

namespace tavrine::test {

class HeldPool {
public:
    HeldPool()
        : m_threads(QThreadPool::globalInstance()->maxThreadCount())
    {
        QThreadPool::globalInstance()->setMaxThreadCount(1);
        QThreadPool::globalInstance()->start([this] { m_gate.acquire(); });
    }
    ~HeldPool()
    {
        release();
        QThreadPool::globalInstance()->waitForDone();
        QThreadPool::globalInstance()->setMaxThreadCount(m_threads);
    }
    HeldPool(const HeldPool &) = delete;
    HeldPool &operator=(const HeldPool &) = delete;

    void release()
    {
        if (!std::exchange(m_released, true))
            m_gate.release();
    }

private:
    int m_threads;
    QSemaphore m_gate;
    bool m_released = false;
};

} // namespace tavrine::test
