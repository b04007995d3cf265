// The saver under faults: a failure or a kill at any step leaves a file that
// loads, old or new, owner-only, and no temporary file after the next load.
#include "util/AtomicFile.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>

#include <csignal>
#include <sys/stat.h>

using namespace tavrine;
using SaveFaults::Fault;
using SaveFaults::Step;

namespace {

int modeOf(const QString &path)
{
    struct stat st { };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

QStringList temporariesIn(const QString &folder)
{
    QStringList found;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        if (isSaveTemporary(name))
            found << name;
    return found;
}

struct FaultGuard {
    ~FaultGuard() { SaveFaults::hook = nullptr; }
};

} // namespace

TEST(AtomicFile, AFaultAtEveryStepLeavesALoadablePrivateFile)
{
    const Step steps[] = {Step::Create, Step::Write, Step::Sync, Step::Link, Step::Rename, Step::SyncFolder};
    FaultGuard guard;
    for (const Step step : steps) {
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
                EXPECT_TRUE(temporariesIn(folder).isEmpty()) << "a failed save cleans up after itself";
            }

            // The next start loads the file, old or new, and removes what an
            // interrupted save left.
            const QString v = readJsonObject(path).value("v").toString();
            EXPECT_EQ(v, replaced ? "new" : "old");
            EXPECT_EQ(temporariesIn(folder), QStringList());
            EXPECT_EQ(modeOf(path), 0600);
            EXPECT_EQ(modeOf(folder), 0700);
        }
    }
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

TEST(AtomicFile, AChildKilledAtRandomNeverLeavesABrokenFile)
{
    test::TempDataDir dir;
    const QString folder = dir.file("data");
    const QString path = folder + "/profiles.json";
    ASSERT_TRUE(saveJsonObject(path, {{"n", 0}}));
    qint64 last = 0;
    int advanced = 0;
    constexpr int kKills = 300;
    for (int i = 0; i < kKills; ++i) {
        QProcess child;
        child.start(QStringLiteral(ATOMIC_SAVE_CHILD), {path});
        ASSERT_TRUE(child.waitForStarted());
        ASSERT_TRUE(child.waitForReadyRead(10000)) << "the first save";
        // Anywhere in the saves that follow, whatever step they are at.
        const int delayUs = QRandomGenerator::global()->bounded(20000);
        ::usleep(useconds_t(delayUs));
        child.kill();
        ASSERT_TRUE(child.waitForFinished(10000));

        const QJsonObject loaded = readJsonObject(path);
        ASSERT_TRUE(loaded.contains("n")) << "kill " << i << ": the file does not load";
        const qint64 n = loaded.value("n").toInteger();
        advanced += n != last;
        last = n;
        EXPECT_EQ(temporariesIn(folder), QStringList()) << "kill " << i;
        EXPECT_EQ(modeOf(path), 0600);
    }
    EXPECT_EQ(modeOf(folder), 0700);
    // Some kills came after a whole save, so the file did change.
    EXPECT_GT(advanced, 0);
}
