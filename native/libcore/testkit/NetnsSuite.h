// main() of the suites whose every test runs in private namespaces. Where
// the machine refuses them (a chroot cannot make its mounts private, a
// kernel may refuse user namespaces), the suite still lists its tests, and
// each of them fails naming what is missing, or skips when missing
// prerequisites are allowed, before its SetUp could touch the machine's own
// network.
#pragma once

#include "testkit/NetnsKit.h"
#include "Prerequisite.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <utility>

namespace tavrine::testkit {

namespace detail {

class MissingNamespaces : public ::testing::EmptyTestEventListener {
public:
    explicit MissingNamespaces(std::string what)
        : m_what(std::move(what))
    {
    }

    // A failure or skip recorded here keeps GoogleTest from running the
    // fixture's SetUp and the body.
    void OnTestStart(const ::testing::TestInfo &) override { TAVRINE_REQUIRE(false, m_what); }

private:
    std::string m_what;
};

} // namespace detail

// After InitGoogleTest, before any thread starts: a private network
// namespace, and private mounts too when `mounts`. Listing the tests needs
// neither.
inline void enterSuiteNamespaces(bool mounts)
{
    if (GTEST_FLAG_GET(list_tests))
        return;
    std::string error;
    if (enterPrivateNetwork(error) && (!mounts || enterPrivateMounts(error)))
        return;
    const std::string namespaces = mounts ? "private network and mount namespaces" : "a private network namespace";
    const std::string what = namespaces + " (" + error + ")";
    std::fprintf(stderr, "no %s\n", what.c_str());
    ::testing::UnitTest::GetInstance()->listeners().Append(new detail::MissingNamespaces(what));
}

} // namespace tavrine::testkit
