// The outside TUN provider process, played by a script that makes its TUN
// with ip tuntap, prints its ready line and ends on SIGTERM, inside a
// network namespace of the test's own.
#include "testkit/EngineTestKit.h"
#include "cmd/tavrine-core/tests/ServiceTestKit.h"
#include "cmd/tavrine-core/tunnel/TunProvider.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sstream>
#include <sys/stat.h>

using namespace tavrine;
using namespace tavrine::core;
using namespace tavrine::testkit;
namespace fs = std::filesystem;

namespace {

// The trap is set before the ready line, so a stop after a successful start finds it in place. The
// short sleeps matter because a shell runs a trap only once its foreground command ends. Errors of
// the first ip command are dropped: after a SIGKILL tvfake0 is still there, adding it again fails,
// and the script carries on with the old one.
const char *kFakeSingBox = R"(#!/bin/sh
# Stands in for sing-box: the TUN, the ready line, an orderly end on TERM.
ip tuntap add dev tvfake0 mode tun 2>/dev/null
ip link set tvfake0 up
trap 'ip link del tvfake0; exit 0' TERM
echo "INFO  sing-box started"
while true; do sleep 0.05; done
)";

// Each test makes its provider as a local, so it is destroyed before the members its hooks reach
// through this.
class TunProviderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        install("sing-box", kFakeSingBox);
        plan.options.provider = "singbox";
        plan.options.name = "tvfake0";
        plan.options.address = {"10.199.36.1/30"};
        plan.options.mtu = 1500;
        plan.socks = {1080, "u", "p"};
        plan.physical = "lo";
    }

    void install(const std::string &name, const std::string &script)
    {
        const std::string path = programs.file(name);
        // The temporary stream closes at the end of this statement, so the script is complete
        // before it is made executable. Installing under the same name again replaces it.
        std::ofstream(path) << script;
        ::chmod(path.c_str(), 0755);
    }

    TunProvider::Hooks hooks()
    {
        TunProvider::Hooks h;
        h.engineRuns = [] { return true; };
        // Can be called off the test's thread, hence the lock. Kind and detail are joined as
        // "tunnelDied: singbox exited: ...", the form the tests compare.
        h.pushEvent = [this](const std::string &kind, const std::string &detail) {
            std::lock_guard lock(mutex);
            events.push_back(kind + ": " + detail);
        };
        h.log = [this](const std::string &line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        };
        h.programDir = programs.path();
        h.scratchDir = [this] { return scratch.path(); };
        // The three short times add up to 250 ms, less than the 300 ms the tests sleep before
        // checking that no restart came.
        h.restartDelay = std::chrono::milliseconds(100);
        h.interfacePause = std::chrono::milliseconds(50);
        // The script's TUN is persistent and outlives a killed script.
        h.interfaceGoneLimit = std::chrono::milliseconds(100);
        return h;
    }

    bool logged(const std::string &line)
    {
        // Matches whole lines only, so a changed wording or counter in the log fails the tests.
        std::lock_guard lock(mutex);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    size_t eventCount()
    {
        std::lock_guard lock(mutex);
        return events.size();
    }

    static bool waitFor(const std::function<bool()> &condition)
    {
        return testkit::waitFor(condition, std::chrono::seconds(15));
    }

    static int scratchFiles(const std::string &folder)
    {
        int n = 0;
        // rfind from position 0 matches only at the start of the name, and each match adds one.
        for (const auto &e : fs::directory_iterator(folder))
            n += e.path().filename().string().rfind("sing-box-", 0) == 0;
        return n;
    }

    pid_t running(TunProvider &provider)
    {
        std::string name;
        pid_t pid = -1;
        std::function<std::string()> detail;
        // Gives -1 without a process. Passed to kill, -1 means every process the caller may
        // signal, so wait for a positive id first.
        return provider.process(name, pid, detail) ? pid : -1;
    }

    // Kept apart so that the scratch folder holds just what the provider writes.
    TempDir programs, scratch;
    TunPlan plan;
    std::mutex mutex;
    std::vector<std::string> lines, events;
};

} // namespace

TEST_F(TunProviderTest, RestartsThreeTimesThenTheTunnelDies)
{
    TunProvider provider(hooks());
    ASSERT_EQ(provider.start(plan), "");
    EXPECT_TRUE(logged("singbox started (via lo)"));
    EXPECT_NE(::if_nametoindex("tvfake0"), 0u);
    // Must stop the test on failure, since the next step dereferences the folder's first entry.
    ASSERT_EQ(scratchFiles(scratch.path()), 1);
    struct stat st { };
    ::stat(fs::directory_iterator(scratch.path())->path().c_str(), &st);
    // The mask drops the file type bits: 0100600 becomes 0600, readable and writable by the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the configuration holds the SOCKS account";

    std::string name;
    pid_t pid = -1;
    std::function<std::string()> detail;
    ASSERT_TRUE(provider.process(name, pid, detail));
    EXPECT_EQ(name, "sing-box");
    EXPECT_NE(detail().find("last output: INFO  sing-box started"), std::string::npos) << detail();

    // SIGKILL can't be trapped, so each round ends the script without its cleanup and leaves
    // tvfake0 behind for the next one.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        const pid_t before = running(provider);
        ::kill(before, SIGKILL);
        const std::string line = "TUN restarted, attempt " + std::to_string(attempt) + "/3, interface tvfake0";
        ASSERT_TRUE(waitFor([&] { return logged(line); })) << line;
        // The log line alone doesn't prove a new process. The next kill needs an id that is
        // positive and differs from the one just killed.
        ASSERT_TRUE(waitFor([&] { return running(provider) > 0 && running(provider) != before; }));
    }
    // Three restarts raise no event; only the fourth death, caused next, reports the tunnel as
    // dead.
    EXPECT_EQ(eventCount(), 0u);
    ::kill(running(provider), SIGKILL);
    ASSERT_TRUE(waitFor([&] { return eventCount() == 1; }));
    EXPECT_EQ(events[0].rfind("tunnelDied: singbox exited: ", 0), 0u) << events[0];
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(logged("TUN restarted, attempt 4/3, interface tvfake0"));

    provider.stop();
    EXPECT_EQ(scratchFiles(scratch.path()), 0);
    EXPECT_FALSE(provider.runningPlan());
}

TEST_F(TunProviderTest, StopEndsItAndAnEndAfterwardsIsNoRestart)
{
    TunProvider provider(hooks());
    ASSERT_EQ(provider.start(plan), "");
    ASSERT_TRUE(provider.runningPlan());
    provider.stop();
    // Checked without waiting, so stop() may return only after the script has run its trap.
    EXPECT_EQ(::if_nametoindex("tvfake0"), 0u) << "the script removed its TUN on SIGTERM";
    EXPECT_EQ(scratchFiles(scratch.path()), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(logged("TUN restarted, attempt 1/3, interface tvfake0"));
    EXPECT_EQ(eventCount(), 0u);
}

TEST_F(TunProviderTest, FailuresToStartNameTheCause)
{
    // Quits before any ready line. Its two output lines come back in the error joined by "; ".
    install("sing-box", "#!/bin/sh\necho first\necho 'fatal: bad config'\nexit 1\n");
    TunProvider provider(hooks());
    EXPECT_EQ(provider.start(plan), "singbox quit: first; fatal: bad config");
    EXPECT_EQ(scratchFiles(scratch.path()), 0);
    EXPECT_FALSE(provider.runningPlan());

    // The same provider is started again after its failure, now for a program that was never put
    // in the folder.
    plan.options.provider = "tun2proxy";
    EXPECT_EQ(provider.start(plan), "tun2proxy-bin isn't installed next to the core");
}

// What a killed core's provider left: the process is ended only when it is
// still the one recorded, and only a file of the configuration's name goes.
TEST_F(TunProviderTest, LeftoversOfAKilledCoreAreClearedWithoutTouchingOthers)
{
    const auto startTime = [](pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        std::getline(in, text);
        // The program name in parentheses may itself hold spaces or parentheses, so the text is
        // cut after the last one. What remains begins at field 3; the loop reads fields 3 to 21,
        // which leaves field 22, the start time.
        std::istringstream rest(text.substr(text.rfind(')') + 2));
        std::string field;
        for (int i = 3; i < 22 && rest >> field; ++i) { }
        unsigned long long start = 0;
        rest >> start;
        return start;
    };
    // A folder of its own lets the copied binary be called sing-box beside the script of that
    // name.
    const std::string copy = programs.file("sing-box-copy");
    fs::create_directory(copy);
    fs::copy_file("/bin/sleep", copy + "/sing-box");
    const struct {
        const char *name;
        bool sameStart;
        const char *file;
        bool ended, fileGone;
    } cases[] = {
        {"the provider itself", true, "sing-box-abc.json", true, true},
        {"another process under its reused id", false, "other.json", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Program sleeper({copy + "/sing-box", "30"}, processEnvironment());
        ASSERT_TRUE(sleeper.ok());
        const std::string file = programs.file(c.file);
        std::ofstream(file) << "{}";
        ProviderRecord left {"sing-box", sleeper.pid(), 0, 0, file};
        ASSERT_TRUE(eventually([&] { return (left.startTime = startTime(sleeper.pid())) != 0; }));
        // One tick off is enough to make the record describe an earlier process with the same id.
        if (!c.sameStart)
            ++left.startTime;
        TunProvider::clearLeftovers(left);
        // An expected end gets up to 5 s, while a survivor is watched for 200 ms; -1 means it was
        // still running.
        EXPECT_EQ(sleeper.waitExit(c.ended ? std::chrono::seconds(5) : std::chrono::milliseconds(200)) != -1,
                  c.ended);
        EXPECT_EQ(!fs::exists(file), c.fileGone);
        ::kill(sleeper.pid(), SIGKILL);
    }
}

// The stand-in routes nothing, so it never tells the core's probes apart
// by program: a block list it would not apply fails the start.
TEST_F(TunProviderTest, ABlockListSingBoxCannotApplyFailsTheStart)
{
    TunProvider::Hooks h = hooks();
    h.programMatchLimit = std::chrono::milliseconds(300);
    TunProvider provider(h);
    plan.options.perApp = {"OFF", {}, {"torrent"}};
    // The refusal comes from start() itself, which must also undo what it began: no plan,
    // interface or configuration file may remain when it returns.
    EXPECT_EQ(provider.start(plan), "sing-box doesn't tell programs apart, so the rules by program can't be applied");
    EXPECT_FALSE(provider.runningPlan());
    EXPECT_EQ(::if_nametoindex("tvfake0"), 0u) << "stopped again";
    EXPECT_EQ(scratchFiles(scratch.path()), 0);
}
