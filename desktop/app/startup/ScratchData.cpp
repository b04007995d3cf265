/*
 * Moves the data folder to a scratch place by setting APPDATA, then fills it. The user's folder is
 * looked up first, the scratch root is emptied and claimed as private, and the redirect happens
 * even if the claim fails. What goes in depends on TAVRINE_SELFTEST: if it is empty, copies of the
 * user's JSON files; otherwise the made-up servers and settings built here.
 */
#include "startup/ScratchData.h"
#include "settings/SettingsKeys.h"

#include "model/AppPaths.h"
#include "shell/UserSocketServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

namespace tavrine {

namespace {

// Any fixed UUID serves: the servers point at the loopback discard port.
const QString PlaceholderUuid = QStringLiteral("00000000-0000-4000-8000-000000000009");

void writeIndented(const QString &path, const QJsonObject &object)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

// Removes whatever lies at the path; a link goes as a link, never followed.
void removeEntry(const QString &path)
{
    // isDir() looks through a link, so links are tested first: a link to a folder would otherwise
    // reach removeRecursively().
    const QFileInfo info(path);
    if (info.isSymLink() || info.isFile())
        QFile::remove(path);
    else if (info.isDir())
        QDir(path).removeRecursively();
}

} // namespace

QString scratchRoot()
{
    return QDir::tempPath() + QStringLiteral("/tavrine-selftest");
}

StoredData selfTestData()
{
    StoredData data;
    Subscription subscription;
    subscription.id = QStringLiteral("ui-subscription");
    subscription.name = QStringLiteral("Тестовая подписка");
    subscription.url = QStringLiteral("http://127.0.0.1:9/ui-subscription");
    subscription.autoUpdate = false;
    data.subscriptions << subscription;

    const QString names[] = {QStringLiteral("DE — Тестовый сервер"), QStringLiteral("NL — Второй сервер"),
                             QStringLiteral("Сервер добавлен вручную")};
    for (int i = 0; i < 3; ++i) {
        Outbound outbound;
        outbound.protocol = Protocol::Vless;
        outbound.address = QStringLiteral("127.0.0.1");
        outbound.port = 9;
        outbound.credential = PlaceholderUuid;
        Profile profile;
        profile.id = QStringLiteral("ui-server-%1").arg(i);
        profile.name = names[i];
        // Servers 0 and 1 belong to the subscription; server 2 gets an empty id, which marks it as
        // added by hand.
        profile.subscriptionId = i < 2 ? subscription.id : QString();
        profile.outbound = outbound;
        profile.address = outbound.address;
        profile.port = outbound.port;
        data.profiles << profile;
    }
    // Has to match the id the loop gives to its first server.
    data.selectedProfileId = QStringLiteral("ui-server-0");
    return data;
}

QJsonObject selfTestSettings()
{
    return {{SettingsKey::Language, QStringLiteral("RUSSIAN")},
            {SettingsKey::Theme, QStringLiteral("DARK")},
            {SettingsKey::DesktopOnboarded, true}};
}

void useScratchData()
{
    // Looked up before APPDATA changes below, while it still names the folder to copy from.
    const QString source = AppPaths::dataDir();
    const QString root = scratchRoot();
    removeEntry(root);
    const bool ours = UserSocketServer::ensurePrivateFolder(root);
    // Whatever happened above, the data folder never points back at the user's.
    qputenv("APPDATA", QFile::encodeName(QDir::toNativeSeparators(root)));
    if (!ours) {
        // Someone else holds the path: no copy of the user's data goes there.
        qWarning("scratch data folder %s is not ours; starting without data", qPrintable(root));
        return;
    }
    const QString scratch = root + QStringLiteral("/Tavrine");
    QDir().mkdir(scratch);

    if (qEnvironmentVariableIsEmpty("TAVRINE_SELFTEST")) {
        for (const char *name : {"profiles.json", "settings.json", "traffic.json"}) {
            const QString file = QLatin1Char('/') + QString::fromLatin1(name);
            // A file the user does not have yet is skipped, so the tour starts without it.
            if (QFileInfo::exists(source + file))
                QFile::copy(source + file, scratch + file);
        }
        return;
    }
    // Written as ordinary data files, so the self-test loads its servers and settings as it would
    // load a user's.
    writeIndented(scratch + QStringLiteral("/profiles.json"), selfTestData().toJson());
    writeIndented(scratch + QStringLiteral("/settings.json"), selfTestSettings());
}

} // namespace tavrine
