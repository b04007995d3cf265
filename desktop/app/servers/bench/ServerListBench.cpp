// Prints how long the server list takes to rebuild and to open or fold one
// group over 10,000 servers in 100 subscriptions, and the memory it holds.
// Not a test: run build/desktop/app/servers/server_list_bench by hand.
#include "servers/ServerListModel.h"
#include "settings/Settings.h"
#include "settings/SettingsKeys.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <malloc.h>

using namespace tavrine;

namespace {

constexpr int Groups = 100;
constexpr int PerGroup = 100;
// Also the number of groups folded at the start, since each round of the opening measurement uses
// up one. It can't exceed Groups.
constexpr int Rounds = 20;

// Resident and peak resident memory of this process, in kB.
qint64 statusKb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // `field` includes the colon: for "VmHWM:   123456 kB" the rest is trimmed and cut at the
    // space, giving 123456. A missing field or an unreadable file gives -1.
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Bytes the heap hands out now: what the model holds, unlike resident
// growth, which also counts pages touched and freed on the way.
qint64 heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    // glibc counts blocks it maps separately apart from the ordinary heap, and large lists can
    // land there, so both are added.
    return qint64(info.uordblks + info.hblkhd);
}

StoredData repositoryData()
{
    StoredData data;
    for (int g = 0; g < Groups; ++g) {
        Subscription s;
        s.id = QStringLiteral("sub-%1").arg(g);
        s.name = QStringLiteral("Provider %1").arg(g);
        s.url = QStringLiteral("https://provider.example/%1").arg(g);
        // Every tenth subscription is pinned, which gives the pinned-first sort rows to move.
        s.pinned = g % 10 == 0;
        data.subscriptions << s;
        // The servers of a subscription are stored next to each other, so buildRows() looks up
        // each group once.
        for (int i = 0; i < PerGroup; ++i) {
            Outbound outbound;
            outbound.address = QStringLiteral("10.0.%1.%2").arg(g).arg(i);
            outbound.port = 443;
            outbound.network = QStringLiteral("tcp");
            Profile p;
            p.id = QStringLiteral("p-%1-%2").arg(g).arg(i);
            p.name = QStringLiteral("\U0001F1E9\U0001F1EA Server %1 of group %2").arg(i).arg(g);
            p.subscriptionId = s.id;
            p.outbound = outbound;
            data.profiles << p;
        }
    }
    return data;
}

// The whole step is timed, including any changes to the data it makes before calling the model.
template <typename F> double averageMs(F &&step)
{
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < Rounds; ++i)
        step();
    return double(clock.nsecsElapsed()) / 1e6 / Rounds;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    Settings settings(dir.filePath(QStringLiteral("settings.json")));
    ProfileRepository repository(dir.filePath(QStringLiteral("profiles.json")), DeviceIdentity());
    repository.mutate([](StoredData &data) { data = repositoryData(); });
    QHash<QString, qint64> delays;
    for (const Profile &p : repository.storedData().profiles)
        delays.insert(p.id, qHash(p.id) % 900);
    settings.set(SettingsKey::SubSort, QStringLiteral("PING"));
    QStringList collapsed;
    // Folds sub-0 to sub-19. This must be stored before the model exists, because its constructor
    // reads the list once.
    for (int g = 0; g < Rounds; ++g)
        collapsed << QStringLiteral("sub-%1").arg(g);
    settings.set(SettingsKey::CollapsedGroups, collapsed);

    // Taken with the repository already filled, so the difference leaves out the stored servers.
    const qint64 before = heapInUse();
    auto model = std::make_unique<ServerListModel>(repository, settings);
    // The constructor built its rows with the default `ping`, so a second rebuild is needed to
    // sort by these delays.
    model->ping = [&](const QString &id) { return delays.value(id, -1); };
    model->rebuild();
    const qint64 after = heapInUse();

    const double same = averageMs([&] { model->rebuild(); });
    int flip = 0;
    const double resorted = averageMs([&] {
        // The counter's parity shifts every other entry by 450. With 10,000 entries each round
        // starts on the same parity, so the same half moves and returns a round later: 100, 550,
        // 100.
        for (auto it = delays.begin(); it != delays.end(); ++it)
            it.value() = (it.value() + 450 * (++flip % 2)) % 900;
        model->rebuild();
    });
    // Each round opens another collapsed group: a rebuild whose new rows
    // reach the view through moveTo.
    int next = 0;
    const double open = averageMs([&] { model->setOpen(QStringLiteral("sub-%1").arg(next++), true); });
    QList<ServerListModel::Row> openRows = model->rows();
    QList<ServerListModel::Row> foldedRows = openRows;
    // sub-70 was never folded, so its 100 servers are there to remove; its header stays.
    foldedRows.removeIf(
        [](const ServerListModel::Row &r) { return !r.header && r.groupId == QLatin1String("sub-70"); });
    // Each step folds and opens again, so the next one starts from the same rows and the figure
    // covers both moves.
    const double fold = averageMs([&] {
        model->moveTo(foldedRows);
        model->moveTo(openRows);
    });

    std::printf("servers %d in %d subscriptions, %lld rows\n", Groups * PerGroup, Groups,
                static_cast<long long>(model->rowCount()));
    std::printf("rebuild, same rows (one data change): %.2f ms\n", same);
    std::printf("rebuild, new delay order (reset): %.2f ms\n", resorted);
    std::printf("open one collapsed group (rebuild + moveTo): %.2f ms\n", open);
    std::printf("moveTo fold of one group and open again: %.2f ms\n", fold);
    std::printf("model memory (heap held after the first rebuild): %.1f MB\n", double(after - before) / 1048576.0);
    std::printf("peak resident memory of the process: %.1f MB\n", double(statusKb("VmHWM:")) / 1024.0);
    std::printf("targets: under 50 ms per rebuild, under 60 MB for the model\n");
    return 0;
}
