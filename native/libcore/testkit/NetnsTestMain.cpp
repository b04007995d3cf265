// The main of test suites that need a network of their own: the process
// enters private network and mount namespaces before GoogleTest starts
// anything.
#include "testkit/NetnsSuite.h"

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    tavrine::testkit::enterSuiteNamespaces(true);
    return RUN_ALL_TESTS();
}
