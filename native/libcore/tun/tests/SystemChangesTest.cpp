// The record of a tunnel's system changes, inside a network namespace of the
// test's own: what the next run puts back from a record left behind, what it
// leaves alone or keeps, and how a running core keeps its record.
#include "testkit/EngineTestKit.h"
#include "Netlink.h"
#include "SystemChanges.h"
#include "TunRoutes.h"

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

        SystemChanges().adopt(folder, tun::routeLeftovers());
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
    SystemChanges changes;
    changes.adopt(folder, {});
    const std::string record = SystemChanges::recordPath(folder);

    changes.record("rule", "4 9000 254", "4 9000 254");
    changes.record("rp_filter", "lo", "lo 1 2");
    ASSERT_TRUE(exists(record));
    EXPECT_FALSE(lockFree(record));
    struct stat st { };
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "made private to its user";

    changes.forget("rule", "4 9000 254");
    EXPECT_TRUE(exists(record)) << "the filter still stands";
    changes.forget("rp_filter", "lo");
    EXPECT_FALSE(exists(record));

    // A folder others may write to could hold a planted record: nothing is
    // written there.
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    changes.record("rp_filter", "lo", "lo 1 2");
    EXPECT_FALSE(exists(record));
    changes.forget("rp_filter", "lo");
}

// Kinds are undone in the order given, whatever the order of the lines; a
// kind this run doesn't know (a newer core's) stays in the record, with a
// note, until a run that knows it.
TEST(SystemChanges, KindsAreUndoneInTheirOrderAndAnUnknownOneIsKept)
{
    TempDir dir;
    const std::string folder = dir.file("state");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string record = SystemChanges::recordPath(folder);
    const std::string boot = firstLine("/proc/sys/kernel/random/boot_id");
    std::ofstream(record) << "boot " << boot << "\nsecond b 1\nlater 9 with  blanks\nfirst a\nsecond b 2\n";

    std::vector<std::string> undone;
    const auto undo = [&](const char *kind) {
        return [&undone, kind](const std::string &text) {
            undone.push_back(std::string(kind) + ":" + text);
            return std::vector<std::string> {"undid " + text};
        };
    };
    {
        SystemChanges changes;
        const std::vector<std::string> notes
            = changes.adopt(folder, {{"first", undo("first")}, {"second", undo("second")}});
        EXPECT_EQ(undone, (std::vector<std::string> {"first:a", "second:b 1", "second:b 2"}));
        ASSERT_EQ(notes.size(), 4u);
        EXPECT_NE(notes[3].find("\"later\""), std::string::npos) << notes[3];
        EXPECT_TRUE(exists(record)) << "the unknown entry is kept";
        EXPECT_FALSE(lockFree(record)) << "and held by this run";
        EXPECT_EQ(firstLine(record), "boot " + boot);
    }

    // The next run that knows the kind gets it as it was written.
    std::vector<std::string> later;
    SystemChanges().adopt(folder, {{"later", [&](const std::string &text) {
                                        later.push_back(text);
                                        return std::vector<std::string> {};
                                    }}});
    EXPECT_EQ(later, (std::vector<std::string> {"9 with  blanks"}));
    EXPECT_FALSE(exists(record));
}
