#include "model/AppPaths.h"
#include "model/Version.h"
#include "model/Models.h"
#include "util/AtomicFile.h"

#include <QCoreApplication>
#include <QTextStream>

using namespace tavrine;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tavrine"));
    QCoreApplication::setOrganizationName(QStringLiteral("Tavrine"));
    QCoreApplication::setApplicationVersion(QLatin1String(AppVersion));

    const QString dir = AppPaths::dataDir();
    const StoredData data = StoredData::fromJson(readJsonObject(dir + QStringLiteral("/profiles.json")));
    QTextStream(stdout) << "tavrine " << AppVersion << ": " << data.subscriptions.size() << " subscriptions, "
                        << data.profiles.size() << " servers in " << dir << '\n';
    return 0;
}
