// A routing manager on a private data folder, over a child core that is the
// scripted geo core (a stand-in that fetches over HTTP like the real one),
// with a loopback HTTP server holding small geo files.
#pragma once

#include "routing/tests/GeoFileWriter.h"
#include "HttpPeer.h"
#include "SocketPeer.h"
#include "TestSupport.h"
#include "connection/CoreClient.h"
#include "identity/DeviceIdentity.h"
#include "lang/Lang.h"
#include "profiles/ProfileRepository.h"
#include "routingmanager/RoutingManager.h"
#include "settings/Settings.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <memory>

namespace tavrine::test {

inline QString geoCore()
{
    return sourceDir() + QStringLiteral("/desktop/core/routingmanager/tests/geo_core.py");
}

// A geoip file with "ru" and "private", a geosite file with "ru" and "google".
inline QByteArray geoipBytes()
{
    // The length 4 is given because the addresses hold zero bytes, and a QByteArray built from the
    // bare literal would end at the first of them. The number after it is the prefix length.
    return geo::ipEntry("RU", {{QByteArray("\x05\x03\x00\x00", 4), 16}})
        + geo::ipEntry("PRIVATE", {{QByteArray("\x0a\x00\x00\x00", 4), 8}});
}

// The codes are written in upper case, while the download test expects tagSet() to give "ru" and
// "google", so reading the file back covers the change of case too.
inline QByteArray geositeBytes()
{
    return geo::siteEntry("RU", {"ru"}) + geo::siteEntry("GOOGLE", {"google.com"});
}

// The order of the members matters: data comes first because later members take their paths from
// it, and manager follows the settings, repository and core it is built on, so it is destroyed
// before them.
class RoutingFixture : public testing::Test {
public:
    TempDataDir data;
    // Has to be set before the child core starts, since a process gets its environment at launch.
    // geoRequests() reads the same file.
    EnvOverride coreLog {"GEO_CORE_LOG", data.file(QStringLiteral("geo-requests.log")).toUtf8()};
    // Two paths give the same geoip bytes, so a test can change a profile's URL without changing
    // the content. Any unknown path gets a 404, which is how the tests make a download fail.
    HttpPeer http {[](const HttpRequest &r) {
        const QString path = r.url.path();
        if (path == QLatin1String("/geoip.dat") || path == QLatin1String("/other/geoip.dat"))
            return HttpAnswer {200, geoipBytes(), "application/octet-stream"};
        if (path == QLatin1String("/geosite.dat"))
            return HttpAnswer {200, geositeBytes(), "application/octet-stream"};
        return HttpAnswer {404, "not here", "text/plain"};
    }};
    Settings settings {data.file(QStringLiteral("settings.json"))};
    ProfileRepository repository {data.file(QStringLiteral("profiles.json")), DeviceIdentity {}};
    CoreClient core;
    // A pointer, so that open() can put a new manager in its place and imitate a restart of the
    // program.
    std::unique_ptr<RoutingManager> manager;
    QString routingPath = data.file(QStringLiteral("routing.json"));
    QStringList messages;

    void SetUp() override
    {
        // The tests compare messages word for word, so the language is fixed before a manager
        // exists.
        Lang::setRussian(false);
        core.setExecutable(geoCore(), data.path());
        open();
    }

    void TearDown() override { core.shutdown(); }

    // A manager as the controller makes it: routing.json read at once.
    void open()
    {
        // The new manager is built before the old one is destroyed. What was only in the old one's
        // memory is lost; routing.json, the settings and the repository carry over.
        manager = std::make_unique<RoutingManager>(routingPath, settings, repository, core);
        manager->newGeoipUrl = url("/geoip.dat");
        manager->newGeositeUrl = url("/geosite.dat");
        GeoDownloads &d = manager->downloads();
        d.progressIntervalMs = 20;
        d.lingerMs = 100;
        d.stubDelayMs = 30;
        // Connected before load(), so messages sent while loading are caught as well. The list is
        // not cleared when a test calls open() again.
        QObject::connect(manager.get(), &RoutingManager::message, manager.get(),
                         [this](const QString &text) { messages << text; });
        manager->load();
    }

    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(http.port()).arg(path);
    }

    // A profile in the outside format with loopback geo URLs.
    QString profileJson(const QString &name, qint64 lastUpdated = 0,
                        const QString &geoip = QStringLiteral("/geoip.dat"),
                        const QStringList &proxySites = {QStringLiteral("geosite:google")}) const
    {
        RoutingProfile p;
        p.name = name;
        p.geoipUrl = url(geoip);
        p.geositeUrl = url(QStringLiteral("/geosite.dat"));
        p.proxyDomains = proxySites;
        p.directIps = {QStringLiteral("geoip:private")};
        p.lastUpdated = lastUpdated;
        return RoutingProfile::exportJson(p);
    }

    // With replace left false, a name the owner already has comes back as nameTaken and the stored
    // profile stays as it was.
    RoutingManager::Outcome importUser(const QString &text, const QString &owner = RoutingStore::ServerList,
                                       bool replace = false)
    {
        return manager->import(RoutingImport::parse(text), owner, RoutingManager::Source::User, replace);
    }

    // True means only that no download is running, so it also holds after a failure or for an id
    // that never had one. Callers check the entry afterwards.
    bool idle(const QString &profileId, int ms = 10000)
    {
        return waitUntil([&] { return !manager->downloading(profileId); }, ms);
    }

    QString idOf(const QString &owner, const QString &name) const
    {
        const RoutingEntry *e = manager->entry(owner, name);
        return e ? e->profile.id : QString();
    }

    // Expects one JSON object a line. Lines that don't parse, and the empty piece after the last
    // line break, become empty objects and fail the method check.
    QList<QJsonObject> geoRequests() const
    {
        QList<QJsonObject> out;
        for (const QByteArray &line : readFile(data.file(QStringLiteral("geo-requests.log"))).split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o.value(QStringLiteral("method")) == QStringLiteral("geo"))
                out << o;
        }
        return out;
    }

    // The single server decides what kind of owner this is: with engineJson set, isJsonOwner() is
    // true for the subscription. A failed ASSERT here leaves only this helper, not the calling
    // test.
    void addSubscription(const QString &id, const QString &name, bool jsonServers)
    {
        ASSERT_EQ(repository.mutate([&](StoredData &d) {
            Subscription s;
            s.id = id;
            s.name = name;
            s.url = QStringLiteral("http://127.0.0.1/") + id;
            d.subscriptions << s;
            Profile p;
            p.id = id + QStringLiteral("-server");
            p.name = QStringLiteral("server");
            p.subscriptionId = id;
            if (jsonServers)
                p.engineJson = QStringLiteral("{\"outbounds\":[]}");
            else
                p.outbound = Outbound {};
            d.profiles << p;
        }),
                  QString());
    }
};

} // namespace tavrine::test
