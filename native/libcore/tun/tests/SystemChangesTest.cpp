// The record of a tunnel's system changes, inside a network namespace of the
// test's own: what the next run puts back from a record left behind, what it
// leaves alone, and how a running core keeps its record.
#include "testkit/EngineTestKit.h"
#include "Netlink.h"
#include "SystemChanges.h"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavrine;
using namespace tavrine::testkit;
using tavrine::tun::SystemChanges;

namespace {

constexpr uint32_t kTable = 0x7476;

std::string firstLine(const std::string &path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string filter(const std::string &name)
{
    return firstLine(tun::reversePathFilterFile(name));
}

void setFilter(const std::string &name, int value)
{
    std::ofstream(tun::reversePathFilterFile(name)) << value << '\n';
}

bool exists(const std::string &path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

// Whether another open of the file can take its lock.
bool lockFree(const std::string &path)
{
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return fd.valid() && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
}

} // namespace

TEST(SystemChanges, ARecordLeftBehindIsPutBackOnlyWhereItStillHolds)
{
    TempDir dir;
    const std::string folder = dir.file("state");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string record = SystemChanges::recordPath(folder);
    const std::string boot = firstLine("/proc/sys/kernel/random/boot_id");
    const struct {
        const char *name;
        std::string boot;
        bool held; // by a core that still runs
        bool putBack;
    } cases[] = {
        {"left by a run that is gone", boot, false, true},
        {"of an earlier boot", "6f1d2c3b-0000-4000-8000-000000000000", false, false},
        {"of a core that still runs", boot, true, false},
    };
    tun::Netlink nl;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        setFilter("lo", 2);
        // Someone chose otherwise since the tunnel loosened it.
        setFilter("all", 0);
        ASSERT_EQ(nl.addRule(false, 9000, 254, kTable), "");
        ASSERT_EQ(nl.addRule(false, 9001, kTable), "");
        std::ofstream(record) << "boot " << c.boot << "\nrule 4 9000 254\nrule 4 9001 " << kTable
                              << "\nrp_filter lo 1 2\nrp_filter all 1 2\nrp_filter .. 1 2\n";
        const Fd holder(::open(record.c_str(), O_RDONLY | O_CLOEXEC));
        if (c.held) {
            ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);
        }

        SystemChanges::instance().adopt(folder);
        EXPECT_EQ(filter("lo"), c.putBack ? "1" : "2");
        EXPECT_EQ(filter("all"), "0");
        EXPECT_EQ(nl.hasRule(false, 9000, 254), !c.putBack);
        EXPECT_EQ(nl.hasRule(false, 9001, kTable), !c.putBack);
        EXPECT_EQ(exists(record), c.held) << "a record that was read is gone";

        nl.deleteRules(false, 9000, 254);
        nl.deleteRules(false, 9001, kTable);
        ::unlink(record.c_str());
    }
}

TEST(SystemChanges, TheRecordStandsLockedWhileAChangeDoes)
{
    TempDir dir;
    const std::string folder = dir.file("state");
    SystemChanges &changes = SystemChanges::instance();
    changes.adopt(folder);
    const std::string record = SystemChanges::recordPath(folder);

    changes.recordRule({false, 9000, 254});
    changes.recordFilter("lo", 1, 2);
    ASSERT_TRUE(exists(record));
    EXPECT_FALSE(lockFree(record));
    struct stat st { };
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "made private to its user";

    changes.forgetRule({false, 9000, 254});
    EXPECT_TRUE(exists(record)) << "the filter still stands";
    changes.forgetFilter("lo");
    EXPECT_FALSE(exists(record));

    // A folder others may write to could hold a planted record: nothing is
    // written there.
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    changes.recordFilter("lo", 1, 2);
    EXPECT_FALSE(exists(record));
    changes.forgetFilter("lo");
}

TEST(SystemChanges, AProviderLeftBehindGoesToItsCleanupBeforeTheRules)
{
    TempDir dir;
    const std::string folder = dir.file("state");
    SystemChanges &changes = SystemChanges::instance();
    changes.adopt(folder);
    const std::string record = SystemChanges::recordPath(folder);
    const std::string file = dir.file("sing box-1.json");

    changes.recordProvider({"sing-box", 4242, 777, 1, file});
    ASSERT_TRUE(exists(record));
    changes.forgetProvider(4243);
    EXPECT_TRUE(exists(record)) << "a newer provider's record stays";
    changes.forgetProvider(4242);
    EXPECT_FALSE(exists(record));

    // As a killed core leaves it: a rule of ours and the provider.
    tun::Netlink nl;
    ASSERT_EQ(nl.addRule(false, 9000, 254, kTable), "");
    changes.recordRule({false, 9000, 254});
    changes.recordProvider({"sing-box", 4242, 777, 1, file});
    const int copy = ::open(record.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(copy, 0);
    std::string text(4096, '\0');
    text.resize(static_cast<size_t>(std::max<ssize_t>(0, ::read(copy, text.data(), text.size()))));
    ::close(copy);
    changes.forgetProvider(4242);
    changes.forgetRule({false, 9000, 254});
    std::ofstream(record) << text;

    std::vector<SystemChanges::Provider> seen;
    bool ruleStood = false;
    changes.adopt(folder, [&](const SystemChanges::Provider &p) {
        seen.push_back(p);
        ruleStood = nl.hasRule(false, 9000, 254);
        return std::vector<std::string> {"cleared"};
    });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].program, "sing-box");
    EXPECT_EQ(seen[0].pid, 4242);
    EXPECT_EQ(seen[0].startTime, 777u);
    EXPECT_EQ(seen[0].resolvMounts, 1);
    EXPECT_EQ(seen[0].file, file) << "blanks in the name survive";
    EXPECT_TRUE(ruleStood);
    EXPECT_FALSE(nl.hasRule(false, 9000, 254));
    EXPECT_FALSE(exists(record));
}
