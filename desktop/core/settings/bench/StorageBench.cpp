// Prints how long the stored files take to load and save: settings.json with
// every default, and traffic.json with 10,000 days of counts.
#include "settings/Settings.h"
#include "traffic/TrafficStats.h"
#include "util/AtomicFile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <vector>

using namespace tavrine;

namespace {

// Both figures are in milliseconds.
struct Figures {
    double median = 0;
    double worst = 0;
};

// Times each round separately and sorts the times. `rounds` must be at least 1, as the median and
// the worst are read from the sorted list. For 200 rounds the median is the entry at index 100,
// the upper of the two middle ones.
template <typename F> Figures measure(int rounds, F &&round)
{
    std::vector<double> ms;
    ms.reserve(size_t(rounds));
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        round();
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back()};
}

// A file that cannot be opened gives empty bytes, which the size printed later would show as 0.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    QTextStream out(stdout);
    const int rounds = 200;

    const QString settingsPath = dir.filePath(QStringLiteral("settings.json"));
    // The first object runs the migrations in memory, and this save writes their markers too. The
    // timed loads therefore find them done and measure reading alone, with no save mixed in.
    Settings(settingsPath).save();
    const Figures settingsLoad = measure(rounds, [&] { Settings s(settingsPath); });
    Settings loaded(settingsPath);
    const Figures settingsSave = measure(rounds, [&] { loaded.save(); });
    const QByteArray settingsBytes = readAll(settingsPath);
    // Saving ready-made bytes leaves out building the JSON, so the gap to the figure above is the
    // cost of that work.
    const Figures settingsDisk = measure(rounds, [&] { saveFileAtomically(settingsPath, settingsBytes); });

    const QString trafficPath = dir.filePath(QStringLiteral("traffic.json"));
    {
        TrafficStats seed(trafficPath);
        const QDate first(1999, 1, 1);
        for (int i = 0; i < 10000; ++i)
            seed.add(1'000'000'000LL + i, 50'000'000'000LL + i, first.addDays(i));
        // The seeded days must be on disk before the load below is timed.
        seed.flush();
    }
    const QDate today = QDate::currentDate();
    const Figures trafficLoad = measure(rounds, [&] { TrafficStats t(trafficPath); });
    TrafficStats counters(trafficPath);
    const Figures trafficSave = measure(rounds, [&] {
        // Each round changes a count first, so the flush has something new to write.
        counters.add(1, 1, today);
        counters.flush();
    });
    // Read after the timed saves, so the bare save writes the same content they ended with.
    const QByteArray trafficBytes = readAll(trafficPath);
    const Figures trafficDisk = measure(rounds, [&] { saveFileAtomically(trafficPath, trafficBytes); });

    const auto line = [&](const char *what, const Figures &f) {
        out << QStringLiteral("  %1: median %2 ms, worst %3 ms\n")
                   .arg(QString::fromLatin1(what))
                   .arg(f.median, 0, 'f', 3)
                   .arg(f.worst, 0, 'f', 3);
    };
    out << QStringLiteral("settings.json, %1 keys, %2 bytes\n").arg(loaded.keys().size()).arg(settingsBytes.size());
    line("load", settingsLoad);
    line("save", settingsSave);
    line("bare safe save of the same bytes (write, fsync, rename)", settingsDisk);
    out << QStringLiteral("traffic.json, %1 days, %2 bytes\n").arg(counters.days().size()).arg(trafficBytes.size());
    line("load", trafficLoad);
    line("add and save", trafficSave);
    line("bare safe save of the same bytes (write, fsync, rename)", trafficDisk);
    return 0;
}
