// How much slower than the optimized build this run may be: the sanitizer
// build sets TAVRINE_TEST_WAIT_SCALE, and every wait of a test stretches by
// it, above all the fixed waits before a check that something did NOT
// happen. Plain C++, for the core's tests and the desktop's alike.
#pragma once

#include <chrono>
#include <cstdlib>

namespace tavrine::test {

inline int waitScale()
{
    const char *value = std::getenv("TAVRINE_TEST_WAIT_SCALE");
    const int scale = value ? std::atoi(value) : 1;
    return scale > 1 ? scale : 1;
}

inline std::chrono::milliseconds scaled(std::chrono::milliseconds wait)
{
    return wait * waitScale();
}

} // namespace tavrine::test
