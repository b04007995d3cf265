// Saves one file over and over until it is killed: the subject of the saver's
// kill test.
#include "util/AtomicFile.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    const QString path = QString::fromLocal8Bit(argv[1]);
    // Large enough that a kill often lands inside the write.
    const QString padding(256 * 1024, QLatin1Char('p'));
    for (qint64 n = 1;; ++n) {
        if (!tavrine::saveJsonObject(path, {{QStringLiteral("n"), n}, {QStringLiteral("pad"), padding}}))
            return 1;
        // The test kills it only once a first save is whole.
        if (n == 1) {
            std::fputs("saved\n", stdout);
            std::fflush(stdout);
        }
    }
}
