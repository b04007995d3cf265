// Waiting on an event while the event loop runs, for tests that drive
// asynchronous work: true once `done` holds, false after `ms`. The
// sanitizer build runs several times slower; its test environment stretches
// every wait by TAVRINE_TEST_WAIT_SCALE.
#pragma once

#include <QElapsedTimer>
#include <QTest>
#include <functional>

namespace tavrine::test {

inline bool waitFor(const std::function<bool()> &done, int ms = 10000)
{
    const int scale = qEnvironmentVariableIntValue("TAVRINE_TEST_WAIT_SCALE");
    if (scale > 1)
        ms *= scale;
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QTest::qWait(5);
    }
    return true;
}

} // namespace tavrine::test
