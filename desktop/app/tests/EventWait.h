// Waiting on an event while the event loop runs, for tests that drive
// asynchronous work: true once `done` holds, false after `ms`. The
// sanitizer build runs several times slower; its test environment stretches
// every wait by TAVRINE_TEST_WAIT_SCALE.
#pragma once

#include "WaitScale.h"

#include <QElapsedTimer>
#include <QTest>
#include <functional>

namespace tavrine::test {

inline bool waitFor(const std::function<bool()> &done, int ms = 10000)
{
    ms *= waitScale();
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QTest::qWait(5);
    }
    return true;
}

// Lets the event loop run for `ms`, stretched like every wait, before a
// check that something did not happen where nothing marks the end of what
// could still make it happen.
inline void settleFor(int ms)
{
    QTest::qWait(ms * waitScale());
}

} // namespace tavrine::test
