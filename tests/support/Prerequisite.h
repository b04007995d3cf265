// Tests that need something of the machine (the engine, openssl, private
// namespaces, a built core) fail when it is missing, naming it: a skip would
// let the suite pass with its only checks of that part gone. A developer who
// knows what he leaves out sets TAVRINE_TEST_ALLOW_MISSING=1 to skip them.
// Plain C++: the core's suites share it.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace tavrine::test {

inline bool missingAllowed()
{
    const char *value = std::getenv("TAVRINE_TEST_ALLOW_MISSING");
    return value && std::strcmp(value, "1") == 0;
}

inline std::string missingPrerequisite(const std::string &what)
{
    return "missing here: " + what + " (TAVRINE_TEST_ALLOW_MISSING=1 skips such tests on purpose)";
}

// Whether this machine has the program at `path`; a test that runs one
// asks first, so a missing one is named rather than read as a wrong answer.
inline bool hasProgram(const char *path)
{
    return ::access(path, X_OK) == 0;
}

} // namespace tavrine::test

// In a GoogleTest body or SetUp: goes on when `condition` holds; otherwise
// fails naming `what`, or skips when missing prerequisites are allowed.
#define TAVRINE_REQUIRE(condition, what)                                                                               \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            const std::string tavrineWhat_ = (what);                                                                   \
            if (::tavrine::test::missingAllowed())                                                                     \
                GTEST_SKIP() << tavrineWhat_;                                                                          \
            FAIL() << ::tavrine::test::missingPrerequisite(tavrineWhat_);                                              \
        }                                                                                                              \
    } while (false)

// The same in a Qt Test function.
#define TAVRINE_QREQUIRE(condition, what)                                                                              \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            const std::string tavrineWhat_ = (what);                                                                   \
            if (::tavrine::test::missingAllowed())                                                                     \
                QSKIP(tavrineWhat_.c_str());                                                                           \
            QFAIL(::tavrine::test::missingPrerequisite(tavrineWhat_).c_str());                                         \
        }                                                                                                              \
    } while (false)
