/*
 * Checks how per-day byte counts are added, saved, loaded and summed, using real files on disk.
 * Most tests follow one path: a TrafficStats is built on path(), changed with add() or reset(),
 * written with flush(), and then the raw file or a second instance is compared with the expected
 * days. Loading happens in the constructor, so a file has to be in place before the object is
 * built. Amounts are spelled {upload, download}, while the saved JSON puts download first.
 */
#include "traffic/TrafficStats.h"

#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace tavrine;
using tavrine::test::readFile;
using tavrine::test::TempDataDir;
using tavrine::test::writeFile;

namespace {

// Neighbouring days in different months, since 2026 is not a leap year. Their keys differ in the
// month part as well as the day.
const QDate Mar1(2026, 3, 1);
const QDate Feb28(2026, 2, 28);

// GoogleTest builds a new fixture for each test, so dir and the file under it are not shared
// between tests.
class TrafficStatsTest : public ::testing::Test {
protected:
    QString path() const { return dir.file(QStringLiteral("traffic.json")); }
    TempDataDir dir;
};

} // namespace

TEST_F(TrafficStatsTest, AddIgnoresNothingToCountAndClampsNegatives)
{
    struct Case {
        qint64 up;
        qint64 down;
        // False means that add() returns early: no signal, no dirty mark and no entry for the day.
        bool counts;
        TrafficAmount after;
    };
    // The call is dropped when both numbers are zero or less. With {-5, 10} one side is positive,
    // so the call counts, and -5 is clamped to 0 instead of being subtracted.
    const Case cases[] = {
        {0, 0, false, {}},       {-5, 0, false, {}},    {-5, -1, false, {}},
        {-5, 10, true, {0, 10}}, {7, -3, true, {7, 0}}, {7, 3, true, {7, 3}},
    };
    for (const Case &c : cases) {
        TrafficStats stats(path());
        int changes = 0;
        QObject::connect(&stats, &TrafficStats::changed, [&] { ++changes; });
        stats.add(c.up, c.down, Mar1);
        EXPECT_EQ(changes, c.counts ? 1 : 0) << c.up << "," << c.down;
        EXPECT_EQ(stats.isDirty(), c.counts);
        EXPECT_EQ(stats.days().value(QStringLiteral("2026-03-01")), c.after);
        // value() gives a zero amount for a missing day too, so this check is what tells an absent
        // entry from one holding zeros.
        EXPECT_EQ(stats.days().contains(QStringLiteral("2026-03-01")), c.counts);
    }
}

TEST_F(TrafficStatsTest, DaysSumAndAreWrittenInDateOrder)
{
    {
        TrafficStats stats(path());
        stats.add(100, 200, Mar1);
        stats.add(1, 2, Mar1);
        // The earlier day is added last. The map sorts by key, so it still comes first in the
        // file.
        stats.add(5, 0, Feb28);
        EXPECT_TRUE(stats.flush());
        EXPECT_FALSE(stats.isDirty());
    }
    // The exact text matters: readCanonical() accepts this member order without spaces, and any
    // other layout takes the slower general parser. Both calls for Mar1 end up in one entry: 100 +
    // 1 up, 200 + 2 down.
    EXPECT_EQ(readFile(path()),
              QByteArray(R"({"2026-02-28":{"download":0,"upload":5},)"
                         R"("2026-03-01":{"download":202,"upload":101}})"));
    TrafficStats again(path());
    EXPECT_EQ(again.days().size(), 2);
    EXPECT_EQ(again.days().value(QStringLiteral("2026-03-01")), (TrafficAmount {101, 202}));
}

TEST_F(TrafficStatsTest, DefaultsToTheDataFolder)
{
    EXPECT_EQ(TrafficStats().path(), dir.dataDir() + QStringLiteral("/traffic.json"));
}

TEST_F(TrafficStatsTest, FlushWritesOnlyUnsavedChanges)
{
    TrafficStats stats(path());
    stats.add(1, 1, Mar1);
    EXPECT_TRUE(stats.flush());
    // Removing the file makes a write visible: if the second flush() saved although nothing had
    // changed, the file would be back.
    QFile::remove(path());
    EXPECT_TRUE(stats.flush());
    EXPECT_FALSE(QFileInfo::exists(path()));
}

TEST_F(TrafficStatsTest, FailedWriteIsRetriedByTheNextFlush)
{
    // A file where the data folder should be makes the write fail.
    const QString folder = dir.file(QStringLiteral("data"));
    ASSERT_TRUE(writeFile(folder, "not a folder"));
    TrafficStats stats(folder + QStringLiteral("/traffic.json"));
    stats.add(10, 20, Mar1);
    EXPECT_FALSE(stats.flush());
    EXPECT_TRUE(stats.isDirty());

    // Once a real folder replaces the blocking file, the same object can save. No new add() is
    // needed, because the failed flush() left both the days and the dirty mark alone.
    ASSERT_TRUE(QFile::remove(folder));
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(stats.flush());
    EXPECT_FALSE(stats.isDirty());
    TrafficStats again(stats.path());
    EXPECT_EQ(again.days().value(QStringLiteral("2026-03-01")), (TrafficAmount {10, 20}));
}

TEST_F(TrafficStatsTest, ResetWritesEmptyObjectAndSignals)
{
    ASSERT_TRUE(writeFile(path(), R"({"2026-03-01":{"download":1,"upload":1}})"));
    // The second round loads the "{}" left by the first. reset() marks the data dirty even when
    // there are no days, so it still writes and signals once.
    for (int round = 0; round < 2; ++round) { // with days, then already empty
        TrafficStats stats(path());
        int changes = 0;
        QObject::connect(&stats, &TrafficStats::changed, [&] { ++changes; });
        stats.reset();
        EXPECT_EQ(changes, 1);
        EXPECT_TRUE(stats.days().isEmpty());
        EXPECT_EQ(readFile(path()), QByteArray("{}"));
    }
}

TEST_F(TrafficStatsTest, LenientLoading)
{
    // "upload" comes first here, so the fast reader gives up and count() judges each value. The
    // fraction 12.5, the string "7" and the out-of-range 1e30 become 0. 9007199254740993 is 2^53 +
    // 1, which a double cannot hold, so it shows that integers are not passed through one. "notes"
    // is not an object but keeps its key with zero amounts.
    ASSERT_TRUE(writeFile(path(),
                          R"({"2026-03-01":{"upload":12.5,"download":"7"},)"
                          R"("2026-03-02":{"upload":9007199254740993,"download":-4},)"
                          R"("2026-03-03":{"upload":1e30,"download":3},)"
                          R"("notes":"hello"})"));
    TrafficStats stats(path());
    EXPECT_EQ(stats.days().value(QStringLiteral("2026-03-01")), (TrafficAmount {0, 0}));
    EXPECT_EQ(stats.days().value(QStringLiteral("2026-03-02")), (TrafficAmount {9007199254740993LL, -4}));
    EXPECT_EQ(stats.days().value(QStringLiteral("2026-03-03")), (TrafficAmount {0, 3}));
    ASSERT_TRUE(stats.days().contains(QStringLiteral("notes")));
    EXPECT_FALSE(stats.isDirty());

    const TrafficSummary s = TrafficStats::summarize(stats.days(), Mar1);
    // Loaded negatives are summed as they are, unlike those given to add(): download is 0 - 4 + 3
    // + 0 = -1.
    EXPECT_EQ(s.total, (TrafficAmount {9007199254740993LL, -1}));

    // "notes" sorts after the dates here; a smaller odd key would be firstDay.
    TrafficStats::Days odd {{QStringLiteral("0-notes"), {}}, {QStringLiteral("2026-03-01"), {1, 1}}};
    EXPECT_EQ(TrafficStats::summarize(odd, Mar1).firstDay, QStringLiteral("0-notes"));

    // The array is valid JSON but not an object, so it gives no days, just like unreadable text
    // and an empty file.
    for (const QByteArray &broken : {QByteArray("not json"), QByteArray("[1,2]"), QByteArray()}) {
        ASSERT_TRUE(writeFile(path(), broken));
        EXPECT_TRUE(TrafficStats(path()).days().isEmpty()) << broken.constData();
    }
    EXPECT_TRUE(TrafficStats(dir.file(QStringLiteral("missing.json"))).days().isEmpty());
}

TEST_F(TrafficStatsTest, EverySpellingOfTheSameDaysLoadsAlike)
{
    const TrafficStats::Days expected {
        {QStringLiteral("2026-02-28"), {5, 0}},
        {QStringLiteral("2026-03-01"), {-101, 202}},
        {QStringLiteral("z\"q"), {0, 7}},
    };
    const QByteArray spellings[] = {
        R"({"2026-02-28":{"download":0,"upload":5},"2026-03-01":{"download":202,"upload":-101},"z\"q":{"download":7,"upload":0}})",
        R"({ "2026-02-28" : { "upload": 5, "download": 0 }, "2026-03-01": {"download":202,"upload":-101},
            "z\u0022q": {"download": 7}})",
        R"({"2026-03-01":{"download":1,"upload":1},"2026-02-28":{"download":0,"upload":5},"2026-03-01":{"download":202,"upload":-101},"z\"q":{"download":7,"upload":0}})"
        "\n",
    };
    for (const QByteArray &text : spellings) {
        ASSERT_TRUE(writeFile(path(), text));
        EXPECT_EQ(TrafficStats(path()).days(), expected) << text.constData();
    }
    // What the program writes it reads back the same, huge counts included.
    const TrafficStats::Days big {{QStringLiteral("2026-03-01"), {9223372036854775807LL, 999999999999999999LL}},
                                  {QStringLiteral("день"), {1, 2}}};
    {
        TrafficStats stats(path());
        stats.reset();
        // The upload has 19 digits, one more than the fast reader takes, so this file is read by
        // the general parser. The download has 18 digits, the longest the fast reader accepts.
        stats.add(9223372036854775807LL, 999999999999999999LL, Mar1);
        EXPECT_TRUE(stats.flush());
    }
    // The "}}" that ends the file is replaced to splice in a second day with a non-ASCII key.
    ASSERT_TRUE(writeFile(path(), readFile(path()).replace("}}", R"(},"день":{"download":2,"upload":1}})")));
    EXPECT_EQ(TrafficStats(path()).days(), big);

    // Odd keys survive a save by this program's own writer.
    ASSERT_TRUE(writeFile(path(), R"({"a\tb\\c":{"upload":1},"z\"q":{"upload":2},"день":{"upload":3}})"));
    TrafficStats odd(path());
    const TrafficStats::Days oddDays = odd.days();
    ASSERT_EQ(oddDays.size(), 3);
    // Without a change flush() would write nothing, and the comparison below would just reread the
    // hand-written file.
    odd.add(0, 1, Mar1);
    ASSERT_TRUE(odd.flush());
    TrafficStats::Days expectedOdd = oddDays;
    expectedOdd.insert(QStringLiteral("2026-03-01"), {0, 1});
    EXPECT_EQ(TrafficStats(path()).days(), expectedOdd);
    EXPECT_TRUE(expectedOdd.contains(QStringLiteral("a\tb\\c")));
}

TEST_F(TrafficStatsTest, Summaries)
{
    EXPECT_EQ(TrafficStats::summarize({}, Mar1), TrafficSummary {});

    // 2025-03-01 has the same month number in another year. It must stay out of the March 2026
    // sum, which matches on the "2026-03" prefix.
    const TrafficStats::Days days {
        {QStringLiteral("2025-03-01"), {1000, 1000}},
        {QStringLiteral("2026-02-28"), {10, 20}},
        {QStringLiteral("2026-03-01"), {1, 2}},
        {QStringLiteral("2026-03-15"), {100, 200}},
    };
    struct Case {
        QDate today;
        TrafficSummary expected;
    };
    // For Mar1 the month is 1 + 100 up and 2 + 200 down: the whole calendar month counts,
    // including the 15th, which lies after today. The totals do not depend on the date, and a day
    // without traffic gives zeros.
    const Case cases[] = {
        {Mar1, {{1, 2}, {101, 202}, {1111, 1222}, QStringLiteral("2025-03-01")}},
        {Feb28, {{10, 20}, {10, 20}, {1111, 1222}, QStringLiteral("2025-03-01")}},
        {QDate(2026, 4, 1), {{}, {}, {1111, 1222}, QStringLiteral("2025-03-01")}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TrafficStats::summarize(days, c.today), c.expected) << c.today.toString().toStdString();
}
