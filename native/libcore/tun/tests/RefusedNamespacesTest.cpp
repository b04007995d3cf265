// The namespace suite where private mounts are refused: run inside a chroot
// whose root is no mount point (as in a bare Debian root), it still lists
// its tests, fails each one naming what is missing, and skips them all when
// missing prerequisites are allowed. Nothing of it may run there.
#include "BuiltPaths.h"
#include "base/ChildProcess.h"
#include "Prerequisite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace tavrine;

// Builds the chroot in a private mount namespace of its own (a user
// namespace first for a normal user), so every bind goes with the process.
// Exits 97 when the machine can't make it.
const char *kInChroot = R"sh(
root=$1; shift
fail() { echo "cannot build the chroot: $1" >&2; exit 97; }
for d in bin sbin lib lib32 lib64 libx32; do
    if [ -L "/$d" ]; then ln -s "$(readlink "/$d")" "$root/$d" || fail "/$d"; fi
done
for d in /usr /etc /dev /proc /tmp "$TREE_SOURCE" "$TREE_BUILD"; do
    [ -e "$root$d" ] && continue
    mkdir -p "$root$d" && mount --rbind "$d" "$root$d" || fail "$d"
done
chroot "$root" /bin/true || fail "chroot"
exec chroot "$root" "$@"
)sh";

struct Outcome {
    int exitCode = -1;
    std::string output;
};

class RefusedNamespaces : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/tavrine-chroot-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        m_root = name;
    }

    void TearDown() override
    {
        // Only empty folders and symlinks are left once the binds are gone.
        if (!m_root.empty())
            std::system(("rm -rf --one-file-system '" + m_root + "'").c_str());
    }

    Outcome suite(const std::vector<std::string> &args, bool allowMissing)
    {
        SpawnSpec launch;
        launch.argv = {"/usr/bin/unshare"};
        if (::geteuid() != 0)
            launch.argv.push_back("--map-root-user");
        for (const char *arg : {"--mount", "--propagation", "private", "/bin/sh", "-c", kInChroot, "sh"})
            launch.argv.push_back(arg);
        // A fresh root each run: the last one keeps its links.
        const std::string root = m_root + "/" + std::to_string(m_runs++);
        if (::mkdir(root.c_str(), 0755) != 0)
            return {-1, "mkdir " + root};
        launch.argv.push_back(root);
        launch.argv.push_back(TAVRINE_TUN_SUITE);
        launch.argv.insert(launch.argv.end(), args.begin(), args.end());
        for (const std::string &entry : processEnvironment()) {
            if (entry.rfind("TAVRINE_TEST_ALLOW_MISSING=", 0) != 0)
                launch.env.push_back(entry);
        }
        launch.env.push_back(std::string("TREE_SOURCE=") + TAVRINE_SOURCE_DIR);
        launch.env.push_back(std::string("TREE_BUILD=") + TAVRINE_BUILD_DIR);
        if (allowMissing)
            launch.env.push_back("TAVRINE_TEST_ALLOW_MISSING=1");
        const RunResult r = runToEnd(launch, {}, std::chrono::seconds(50));
        return {r.exitCode, r.output + r.error};
    }

    // Suite.Name of each test --gtest_list_tests printed.
    static std::vector<std::string> listedTests(const std::string &listing)
    {
        std::vector<std::string> tests;
        std::string suite;
        std::istringstream lines(listing);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("  ", 0) == 0 && !suite.empty())
                tests.push_back(suite + line.substr(2, line.find(' ', 2) - 2));
            else
                suite = line.substr(0, line.find(' ')); // a typed suite's line goes on after a space
        }
        return tests;
    }

    static int count(const std::string &text, const std::string &part)
    {
        int n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
            ++n;
        return n;
    }

    std::string m_root;
    int m_runs = 0;
};

TEST_F(RefusedNamespaces, SuiteListsFailsNamingItOrSkipsWithTheSwitch)
{
    const Outcome listed = suite({"--gtest_list_tests"}, false);
    TAVRINE_REQUIRE(listed.exitCode != 97, "a mount namespace to build a chroot in: " + listed.output);
    ASSERT_EQ(listed.exitCode, 0) << listed.output;
    const std::vector<std::string> tests = listedTests(listed.output);
    ASSERT_GE(tests.size(), 2u) << listed.output;
    const auto forwarder = [](const std::string &test) { return test.rfind("ForwarderTest.", 0) == 0; };
    EXPECT_TRUE(std::any_of(tests.begin(), tests.end(), forwarder)) << listed.output;

    const std::string missing = "private network and mount namespaces (making mounts private: Invalid argument)";
    const Outcome failed = suite({}, false);
    EXPECT_NE(failed.exitCode, 0) << failed.output;
    EXPECT_EQ(count(failed.output, "missing here: " + missing), int(tests.size())) << failed.output;
    const Outcome skipped = suite({}, true);
    EXPECT_EQ(skipped.exitCode, 0) << skipped.output;
    EXPECT_EQ(count(skipped.output, "Skipped\n" + missing), int(tests.size())) << skipped.output;
    EXPECT_EQ(count(skipped.output, "FAILED"), 0) << skipped.output;
    for (const std::string &test : tests) {
        EXPECT_EQ(count(failed.output, "[  FAILED  ] " + test + " ("), 1) << test;
        EXPECT_EQ(count(skipped.output, "[  SKIPPED ] " + test + " ("), 1) << test;
    }
    for (const Outcome *run : {&failed, &skipped})
        EXPECT_EQ(count(run->output, "[       OK ] "), 0) << run->output;
}

} // namespace
