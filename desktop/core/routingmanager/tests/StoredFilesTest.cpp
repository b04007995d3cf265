// Every store that saves through the atomic saver, under one table: a save
// killed at any step leaves the store loadable, old or new, and the
// temporary file it left (an older copy of credentials) gone after the next
// start; leftovers of earlier runs go too, files of other names stay.
#include "SaveFaultSupport.h"
#include "TestSupport.h"
#include "connection/CoreClient.h"
#include "identity/DeviceIdentity.h"
#include "model/AppPaths.h"
#include "profiles/ProfileRepository.h"
#include "routingmanager/RoutingManager.h"
#include "settings/Settings.h"
#include "systemproxy/SystemProxy.h"
#include "traffic/TrafficStats.h"
#include "util/AtomicFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <functional>
#include <sys/stat.h>

using namespace tavrine;
using namespace tavrine::test;
using SaveFaults::Fault;
using SaveFaults::Step;

namespace {

// A store as a program start meets it: `save` makes one change carrying the
// marker and saves it the store's own way; `load` is what the next start
// reads back (the marker, or "" when nothing loaded).
struct Store {
    const char *name;
    QString file; // in the data folder
    std::function<void(const QString &path, const QString &marker)> save;
    std::function<QString(const QString &path)> load;
};

// Hands `use` the routing manager of the store at path, loaded as a program
// start loads it, beside the other stores of its folder.
void withRoutingManager(const QString &path, const std::function<void(RoutingManager &)> &use)
{
    const QString folder = QFileInfo(path).path();
    Settings settings(folder + "/settings.json");
    ProfileRepository repository(folder + "/profiles.json", DeviceIdentity {});
    CoreClient core;
    RoutingManager manager(path, settings, repository, core);
    manager.setTestMode(true);
    manager.load();
    use(manager);
}

// The name of the routing profile made last.
QString lastRoutingName(const QString &path)
{
    QStringList names;
    withRoutingManager(path, [&](RoutingManager &manager) {
        for (const RoutingOwner &owner : manager.store.owners)
            for (const RoutingEntry &entry : owner.profiles)
                names << entry.profile.name;
    });
    return names.isEmpty() ? QString() : names.last();
}

QList<Store> stores()
{
    return {
        {"profiles", "profiles.json",
         [](const QString &path, const QString &marker) {
        ProfileRepository repository(path, DeviceIdentity {});
        repository.mutate([&](StoredData &d) { d.selectedProfileId = marker; });
         },
         [](const QString &path) { return ProfileRepository(path, DeviceIdentity {}).storedData().selectedProfileId; }},
        {"settings", "settings.json",
         [](const QString &path,
            const QString &marker) { Settings(path).set(SettingsKey::LocalProxyPassword, marker); },
         [](const QString &path) { return Settings(path).text(SettingsKey::LocalProxyPassword); }},
        {"routing", "routing.json",
         [](const QString &path, const QString &marker) {
        withRoutingManager(path, [&](RoutingManager &manager) { manager.create("0", marker); });
         },
         lastRoutingName},
        {"traffic", "traffic.json",
         [](const QString &path, const QString &marker) {
        // A day of its own per marker: the last day carries it.
        TrafficStats stats(path);
        stats.add(marker.toLongLong(), 0, QDate(2026, 1, 1).addDays(marker.toInt() % 100));
        stats.flush();
         },
         [](const QString &path) {
        const TrafficStats stats(path);
        return stats.days().isEmpty() ? QString() : QString::number(stats.days().last().upload);
        }},
        };
}

// Markers are numbers so that the traffic store can carry them.
const QString Old = QStringLiteral("1111");
const QString New = QStringLiteral("2222");

} // namespace

TEST(StoredFiles, ASaveKilledAtAnyStepLeavesNothingBehindAfterTheNextStart)
{
    SaveFaultGuard guard;
    for (const Store &store : stores()) {
        for (const Step step : AllSaveSteps) {
            SCOPED_TRACE(testing::Message() << store.name << ", killed at step " << int(step));
            TempDataDir dir;
            const QString folder = dir.dataDir();
            const QString path = folder + "/" + store.file;
            store.save(path, Old);
            ASSERT_EQ(store.load(path), Old);

            // Once killed, the process saves nothing more.
            bool killed = false;
            SaveFaults::hook = [&](Step s) {
                killed = killed || s == step;
                return killed ? Fault::Crash : Fault::None;
            };
            store.save(path, New);
            SaveFaults::hook = nullptr;
            ASSERT_TRUE(killed) << "the store does not save through the saver";
            if (step == Step::Rename) {
                const QStringList left = saveTemporariesIn(folder);
                ASSERT_EQ(left.size(), 1) << "a kill before the rename leaves the named copy";
                EXPECT_TRUE(left.first().startsWith(store.file)) << left.first().toStdString();
            }

            // The next start.
            const QString loaded = store.load(path);
            EXPECT_EQ(loaded, step == Step::SyncFolder ? New : Old);
            EXPECT_EQ(saveTemporariesIn(folder), QStringList());
            EXPECT_EQ(modeOf(path), 0600);
        }
    }
}

TEST(StoredFiles, LeftoversOfEarlierRunsGoAtTheNextStartAndOtherFilesStay)
{
    for (const Store &store : stores()) {
        SCOPED_TRACE(store.name);
        TempDataDir dir;
        const QString folder = dir.dataDir();
        const QString path = folder + "/" + store.file;
        store.save(path, Old);
        const QStringList ours = {store.file + ".Ab12Cd", store.file + ".zz99ZZ"};
        const QStringList others = {store.file + ".bak", store.file + ".Ab12C", "other.json.Ab12Cd"};
        for (const QString &name : ours + others)
            ASSERT_TRUE(writeFile(folder + "/" + name, "{\"password\":\"older-secret\"}"));

        EXPECT_EQ(store.load(path), Old);
        for (const QString &name : ours)
            EXPECT_FALSE(QFileInfo::exists(folder + "/" + name)) << name.toStdString();
        for (const QString &name : others)
            EXPECT_TRUE(QFileInfo::exists(folder + "/" + name)) << name.toStdString();
    }
}

// The desktop's proxy backup exists only while the proxy is ours; a save of
// it killed before its rename leaves a copy that no later restore reads.
TEST(StoredFiles, AProxyBackupLeftoverGoesAtTheStartEvenWithoutABackup)
{
    TempDataDir dir;
    const QString backup = SystemProxy::backupFile();
    const QString leftover = backup + ".Ab12Cd";
    ASSERT_TRUE(writeFile(leftover, "{\"gsettings\":{}}"));
    ASSERT_TRUE(writeFile(backup + ".bak", "{}"));
    EXPECT_FALSE(SystemProxy::hasStaleBackup());
    EXPECT_FALSE(QFileInfo::exists(leftover));
    EXPECT_TRUE(QFileInfo::exists(backup + ".bak"));
}
