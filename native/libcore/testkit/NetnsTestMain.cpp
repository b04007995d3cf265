// The main of test suites that need a network of their own: the process
// enters a private network namespace before GoogleTest starts anything.
#include "NetnsKit.h"

#include <cstdio>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    std::string error;
    if (!tavrine::testkit::enterPrivateNetwork(error)) {
        std::fprintf(stderr, "no private network namespace: %s\n", error.c_str());
        return 1;
    }
    return RUN_ALL_TESTS();
}
