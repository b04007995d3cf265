// The saver under faults: a failure or a kill at any step leaves a file that
// loads, old or new, owner-only, and no temporary file after the next load.
#include "BuiltPaths.h"
#include "util/AtomicFile.h"

#include "SaveFaultSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <numeric>
#include <set>
#include <thread>
#include <vector>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavrine;
using namespace tavrine::test;
using SaveFaults::Fault;
using SaveFaults::Step;

namespace {

// Watches a folder for temporary names of saves coming and going, and keeps
// the most that stood in it at once.
class TemporaryWatch {
public:
    explicit TemporaryWatch(const QString &folder)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(),
                            IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE);
    }
    ~TemporaryWatch() { ::close(m_fd); }
    bool ok() const { return m_fd >= 0; }

    // Reads what happened so far; the most temporaries at one time.
    size_t mostAtOnce()
    {
        alignas(inotify_event) char buffer[64 * 1024];
        ssize_t n;
        while ((n = ::read(m_fd, buffer, sizeof buffer)) > 0) {
            for (char *p = buffer; p < buffer + n;) {
                const auto *e = reinterpret_cast<const inotify_event *>(p);
                p += sizeof(inotify_event) + e->len;
                const QString name = e->len ? QFile::decodeName(e->name) : QString();
                if (!isSaveTemporary(name))
                    continue;
                if (e->mask & (IN_CREATE | IN_MOVED_TO))
                    m_present.insert(name);
                else
                    m_present.erase(name);
                m_most = std::max(m_most, m_present.size());
            }
        }
        return m_most;
    }
    size_t present() const { return m_present.size(); }

private:
    int m_fd;
    std::set<QString> m_present;
    size_t m_most = 0;
};

} // namespace

TEST(AtomicFile, AFaultAtEveryStepLeavesALoadablePrivateFile)
{
    SaveFaultGuard guard;
    for (const Step step : AllSaveSteps) {
        for (const Fault fault : {Fault::Fail, Fault::Crash}) {
            SCOPED_TRACE(testing::Message() << "step " << int(step) << (fault == Fault::Fail ? " fails" : " crashes"));
            test::TempDataDir dir;
            const QString folder = dir.file("data");
            const QString path = folder + "/profiles.json";
            SaveFaults::hook = nullptr;
            ASSERT_TRUE(saveJsonObject(path, {{"v", "old"}}));

            SaveFaults::hook = [&](Step s) { return s == step ? fault : Fault::None; };
            QString error;
            const bool saved = saveJsonObject(path, {{"v", "new"}}, &error);
            SaveFaults::hook = nullptr;
            // The folder's sync comes after the rename: the new file is in
            // place and its failure is no failure of the save.
            const bool replaced = step == Step::SyncFolder;
            EXPECT_EQ(saved, replaced && fault == Fault::Fail) << error.toStdString();
            if (fault == Fault::Fail && !replaced) {
                EXPECT_FALSE(error.isEmpty());
                EXPECT_TRUE(saveTemporariesIn(folder).isEmpty()) << "a failed save cleans up after itself";
            }

            // The next start loads the file, old or new, and removes what an
            // interrupted save left.
            const QString v = readJsonObject(path).value("v").toString();
            EXPECT_EQ(v, replaced ? "new" : "old");
            EXPECT_EQ(saveTemporariesIn(folder), QStringList());
            EXPECT_EQ(modeOf(path), 0600);
            EXPECT_EQ(modeOf(folder), 0700);
        }
    }
}

TEST(AtomicFile, WhileASaveRunsAtMostOneOwnerOnlyTemporaryStands)
{
    test::TempDataDir dir;
    const QString folder = dir.file("data");
    const QString path = folder + "/profiles.json";
    ASSERT_TRUE(saveJsonObject(path, {{"v", "old"}}));
    // What a save killed in an earlier run left.
    const QString leftover = path + ".Ab12Cd";
    ASSERT_TRUE(test::writeFile(leftover, "{\"v\":\"older\"}"));
    ::chmod(QFile::encodeName(leftover).constData(), 0644);

    SaveFaultGuard guard;
    QStringList seen;
    SaveFaults::hook = [&](Step step) {
        const QStringList now = saveTemporariesIn(folder);
        EXPECT_LE(now.size(), 1) << "step " << int(step) << ": " << now.join(' ').toStdString();
        for (const QString &name : now) {
            EXPECT_NE(folder + "/" + name, leftover) << "step " << int(step) << ": the leftover still stands";
            EXPECT_EQ(modeOf(folder + "/" + name), 0600) << "step " << int(step);
            if (!seen.contains(name))
                seen << name;
        }
        return Fault::None;
    };
    ASSERT_TRUE(saveJsonObject(path, {{"v", "new"}}));
    SaveFaults::hook = nullptr;
    EXPECT_LE(seen.size(), 1);
    EXPECT_EQ(saveTemporariesIn(folder), QStringList());
    EXPECT_EQ(readJsonObject(path).value("v").toString(), "new");
}

TEST(AtomicFile, LeftoversOfOlderSavesAreRemovedAtTheNextLoadAndNothingElse)
{
    test::TempDataDir dir;
    const QString path = dir.file("settings.json");
    ASSERT_TRUE(saveJsonObject(path, {{"v", 1}}));
    const QStringList ours = {"settings.json.Ab12Cd", "settings.json.zzzzzz"};
    const QStringList others = {"settings.json.bak", "settings.json.Ab12C", "settings.json.Ab12Cd.x",
                                "profiles.json.Ab12Cd", "settings.jsonAb12Cd"};
    for (const QString &name : ours + others)
        ASSERT_TRUE(test::writeFile(dir.file(name), "{\"old\":\"credentials\"}"));
    EXPECT_EQ(readJsonObject(path).value("v").toInt(), 1);
    for (const QString &name : ours)
        EXPECT_FALSE(QFileInfo::exists(dir.file(name))) << name.toStdString();
    for (const QString &name : others)
        EXPECT_TRUE(QFileInfo::exists(dir.file(name))) << name.toStdString();
}

namespace {

// Set on the one thread whose save the test holds at its rename.
thread_local bool holdThisSave = false;

void secondSave(const QString &path)
{
    EXPECT_TRUE(saveJsonObject(path, {{"v", "second"}}));
}

void loadOfTheFirst(const QString &path)
{
    EXPECT_EQ(readJsonObject(path).value("v").toString(), "first");
}

} // namespace

TEST(AtomicFile, ASaveOrALoadBesideASaveWaitsAndLeavesItsTemporaryAlone)
{
    // A subscription's worker saves while the interface thread saves or a
    // store loads: the second begins by removing leftover temporaries, and
    // the first save's linked temporary must not be one of them.
    const struct {
        const char *name;
        void (*beside)(const QString &path);
        const char *holds; // what the file holds once both are done
    } cases[] = {
        {"a second save", secondSave, "second"},
        {"a load", loadOfTheFirst, "first"},
        {"a store's cleanup at its load", removeStaleTemporaries, "first"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDataDir dir;
        const QString folder = dir.file("data");
        const QString path = folder + "/profiles.json";
        ASSERT_TRUE(saveJsonObject(path, {{"v", "old"}}));

        SaveFaultGuard guard;
        std::promise<void> atRename;
        std::promise<void> go;
        const std::shared_future<void> released = go.get_future().share();
        SaveFaults::hook = [&](Step step) {
            if (step == Step::Rename && std::exchange(holdThisSave, false)) {
                atRename.set_value();
                released.wait();
            }
            return Fault::None;
        };
        bool firstSaved = false;
        QString firstError;
        std::thread first([&] {
            holdThisSave = true;
            firstSaved = saveJsonObject(path, {{"v", "first"}}, &firstError);
        });
        atRename.get_future().wait();
        EXPECT_EQ(saveTemporariesIn(folder).size(), 1u) << "the first save's linked temporary";

        auto beside = std::async(std::launch::async, c.beside, path);
        EXPECT_EQ(beside.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
            << "it waits for the save under way";
        go.set_value();
        first.join();
        beside.get();
        EXPECT_TRUE(firstSaved) << firstError.toStdString();
        EXPECT_EQ(readJsonObject(path).value("v").toString(), c.holds);
        EXPECT_EQ(saveTemporariesIn(folder), QStringList());
    }
}

namespace {

// One folder's share of the kills: a child saving over and over is killed
// at a random moment, and the file it leaves must load, owner-only, with no
// temporary beside it. Returns how often the saved count moved.
int killSavesIn(const QString &folder, int kills)
{
    const QString path = folder + "/profiles.json";
    EXPECT_TRUE(saveJsonObject(path, {{"n", 0}}));
    qint64 last = 0;
    int advanced = 0;
    // While the child saves, the folder never holds more than the one
    // temporary of the save under way.
    TemporaryWatch watch(folder);
    EXPECT_TRUE(watch.ok());
    for (int i = 0; i < kills; ++i) {
        QProcess child;
        child.start(QString::fromUtf8(ATOMIC_SAVE_CHILD), {path});
        if (!child.waitForStarted() || !child.waitForReadyRead(10000)) {
            ADD_FAILURE() << "kill " << i << ": the child never finished its first save";
            return advanced;
        }
        // Anywhere in the saves that follow, whatever step they are at.
        const int delayUs = QRandomGenerator::global()->bounded(20000);
        ::usleep(useconds_t(delayUs));
        child.kill();
        EXPECT_TRUE(child.waitForFinished(10000));

        const QJsonObject loaded = readJsonObject(path);
        if (!loaded.contains("n")) {
            ADD_FAILURE() << "kill " << i << ": the file does not load";
            return advanced;
        }
        const qint64 n = loaded.value("n").toInteger();
        advanced += n != last;
        last = n;
        EXPECT_EQ(saveTemporariesIn(folder), QStringList()) << "kill " << i;
        EXPECT_LE(watch.mostAtOnce(), 1u) << "kill " << i;
        EXPECT_EQ(watch.present(), 0u) << "kill " << i;
        EXPECT_EQ(modeOf(path), 0600);
    }
    EXPECT_EQ(modeOf(folder), 0700);
    return advanced;
}

} // namespace

TEST(AtomicFile, AChildKilledAtRandomNeverLeavesABrokenFile)
{
    // 300 kills in all, in four folders at once: each kill mostly waits for a
    // process to start and a first save to reach the disk.
    constexpr int kFolders = 4;
    constexpr int kKillsEach = 75;
    test::TempDataDir dir;
    std::vector<int> advanced(kFolders, 0);
    std::vector<std::thread> runs;
    for (int f = 0; f < kFolders; ++f) {
        const QString folder = dir.file(QStringLiteral("data%1").arg(f));
        runs.emplace_back([folder, f, &advanced] { advanced[size_t(f)] = killSavesIn(folder, kKillsEach); });
    }
    for (std::thread &run : runs)
        run.join();
    // Some kills came after a whole save, so the file did change.
    EXPECT_GT(std::accumulate(advanced.begin(), advanced.end(), 0), 0);
}
