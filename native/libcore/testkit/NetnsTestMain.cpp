// The main of test suites that need a network of their own: the process
// enters private network and mount namespaces before GoogleTest starts
// anything.
#include "NetnsKit.h"

#include <cstdio>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    std::string error;
    if (!tavrine::testkit::enterPrivateNetwork(error) || !tavrine::testkit::enterPrivateMounts(error)) {
        std::fprintf(stderr, "no private namespaces: %s\n", error.c_str());
        return 1;
    }
    return RUN_ALL_TESTS();
}
