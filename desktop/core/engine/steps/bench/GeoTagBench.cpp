// Prints how long reading a geo file's codes takes the first time and when
// the cache answers, on a synthetic geosite.dat of realistic size.
#include "routing/GeoData.h"
#include "routing/tests/GeoFileWriter.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

using namespace tavrine;
using namespace tavrine::test::geo;

// Writes 1500 entries of 400 domains each, so the first read should report 1500 codes. The exit
// status is 1 if the file could not be written or the first read gave no result.
int main()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("geosite.dat"));
    QByteArray data;
    QList<QByteArray> domains;
    for (int d = 0; d < 400; ++d)
        domains.append("host" + QByteArray::number(d) + ".example.com");
    for (int i = 0; i < 1500; ++i)
        data += siteEntry("CODE-" + QByteArray::number(i), domains);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
        return 1;
    // Closing flushes the buffered data; a read before that could find a shorter file.
    f.close();

    QElapsedTimer t;
    t.start();
    const auto cold = GeoData::tagSet(path);
    const qint64 coldNs = t.nsecsElapsed();

    // One cached read is too short to time well by itself, so the time is averaged over many calls
    // on the same unchanged file.
    constexpr int Rounds = 1000;
    t.restart();
    for (int i = 0; i < Rounds; ++i)
        GeoData::tagSet(path);
    const qint64 warmNs = t.nsecsElapsed() / Rounds;

    std::printf("geo file: %.1f MiB, %lld codes\n", data.size() / 1048576.0,
                static_cast<long long>(cold ? cold->size() : 0));
    std::printf("first read: %.2f ms\n", coldNs / 1e6);
    std::printf("cached read: %.1f us\n", warmNs / 1e3);
    return cold ? 0 : 1;
}
