// A TUN provider written down in the ledger of system changes, inside a
// network namespace of the test's own: how a running core keeps it, and how
// the next run hands one a killed core left to its cleanup, before the
// tunnel's own rules go, from this core's record and from an older core's.
#include "testkit/EngineTestKit.h"
#include "tun/Netlink.h"
#include "cmd/tavrine-core/tunnel/ProviderRecord.h"
#include "tun/SystemChanges.h"
#include "tun/TunRoutes.h"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace tavrine;
using namespace tavrine::core;
using namespace tavrine::testkit;
using tavrine::tun::SystemChanges;

namespace {

constexpr uint32_t kTable = 0x7476;

bool exists(const std::string &path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

std::string bootLine()
{
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(in, id);
    return "boot " + id + "\n";
}

} // namespace

TEST(ProviderRecord, AProviderLeftBehindGoesToItsCleanupBeforeTheRules)
{
    TempDir dir;
    const std::string folder = dir.file("state");
    SystemChanges changes;
    changes.adopt(folder, {});
    const std::string record = SystemChanges::recordPath(folder);
    const std::string file = dir.file("sing box-1.json");

    recordProvider(&changes, {"sing-box", 4242, 777, 1, file});
    ASSERT_TRUE(exists(record));
    forgetProvider(&changes, 4243);
    EXPECT_TRUE(exists(record)) << "a newer provider's record stays";
    forgetProvider(&changes, 4242);
    EXPECT_FALSE(exists(record));

    // As a killed core leaves it: a rule of ours and the provider.
    tun::recordRule(&changes, {false, 9000, 254});
    recordProvider(&changes, {"sing-box", 4242, 777, 1, file});
    const int copy = ::open(record.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(copy, 0);
    std::string text(4096, '\0');
    text.resize(static_cast<size_t>(std::max<ssize_t>(0, ::read(copy, text.data(), text.size()))));
    ::close(copy);
    forgetProvider(&changes, 4242);
    tun::forgetRule(&changes, {false, 9000, 254});
    EXPECT_FALSE(exists(record));

    const struct {
        const char *name;
        std::string text;
    } records[] = {
        {"written by this core", text},
        // A machine updated while a tunnel ran has the older core's record.
        {"written by an older core", bootLine() + "rule 4 9000 254\nprovider 4242 777 1 sing-box " + file + "\n"},
    };
    tun::Netlink nl;
    for (const auto &r : records) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(nl.addRule(false, 9000, 254, kTable), "");
        std::ofstream(record) << r.text;

        std::vector<ProviderRecord> seen;
        bool ruleStood = false;
        SystemChanges next;
        next.adopt(folder, tunnelLeftovers([&](const ProviderRecord &p) {
            seen.push_back(p);
            ruleStood = nl.hasRule(false, 9000, 254);
            return std::vector<std::string> {"cleared"};
        }));
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].program, "sing-box");
        EXPECT_EQ(seen[0].pid, 4242);
        EXPECT_EQ(seen[0].startTime, 777u);
        EXPECT_EQ(seen[0].resolvMounts, 1);
        EXPECT_EQ(seen[0].file, file) << "blanks in the name survive";
        EXPECT_TRUE(ruleStood);
        EXPECT_FALSE(nl.hasRule(false, 9000, 254));
        EXPECT_FALSE(exists(record));
        nl.deleteRules(false, 9000, 254);
    }
}
