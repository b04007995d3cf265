// traffic.json as found on disk: loading, summing and adding take any
// bytes, and what is then saved loads back to the same days.
#include "traffic/TrafficStats.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {
std::unique_ptr<QTemporaryDir> g_dir;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_dir = std::make_unique<QTemporaryDir>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = g_dir->filePath(QStringLiteral("traffic.json"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    tavrine::TrafficStats stats(path);
    const QDate today(2026, 12, 17);
    (void)tavrine::TrafficStats::summarize(stats.days(), today);
    stats.add(1, 2, today);
    if (!stats.flush())
        return 0;
    const tavrine::TrafficStats again(path);
    if (again.days() != stats.days())
        __builtin_trap();
    (void)tavrine::TrafficStats::summarize(again.days(), today);
    return 0;
}
