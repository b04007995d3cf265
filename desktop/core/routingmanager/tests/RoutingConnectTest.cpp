// The routing manager wired as the controller wires it: a real child
// tavrine-core downloads a profile's geo files from a loopback HTTP server and
// the connection then carries the profile's rules (the engine accepts the
// configuration with those files); a failed download lets the connection go
// on without them. Provider routing arrives with a subscription download.
#include "routing/tests/GeoFileWriter.h"
#include "HttpPeer.h"
#include "ManagerFixture.h"
#include "engine/ConnectionOptions.h"
#include "importer/ProviderHeaders.h"
#include "routingmanager/RoutingManager.h"
#include "Prerequisite.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

using namespace tavrine;
using namespace tavrine::test;

namespace {

QString realCore()
{
    return binaryDir() + QStringLiteral("/native/libcore/cmd/tavrine-core/tavrine-core");
}

QByteArray geoipFile()
{
    return geo::ipEntry("PRIVATE", {{QByteArray("\x0a\x00\x00\x00", 4), 8}})
        + geo::ipEntry("RU", {{QByteArray("\x05\x03\x00\x00", 4), 16}});
}

QByteArray geositeFile()
{
    return geo::siteEntry("GOOGLE", {"google.com"}) + geo::siteEntry("RU", {"ru"});
}

class RoutingConnect : public ManagerFixture {
public:
    HttpPeer files {[](const HttpRequest &r) {
        if (r.url.path() == QLatin1String("/geoip.dat"))
            return HttpAnswer {200, geoipFile(), "application/octet-stream"};
        if (r.url.path() == QLatin1String("/geosite.dat"))
            return HttpAnswer {200, geositeFile(), "application/octet-stream"};
        return HttpAnswer {404, "gone", "text/plain"};
    }};
    RoutingManager routing {data.file(QStringLiteral("routing.json")), settings, repository, core};
    QList<QVariantList> lists;
    QList<bool> withoutRouting;

    void SetUp() override
    {
        ManagerFixture::SetUp();
        TAVRINE_REQUIRE(QFile::exists(realCore()), "tavrine-core built in this tree");
        core.setExecutable(realCore(), QFileInfo(realCore()).path());
        routing.load();
        routing.downloads().lingerMs = 60000;
        // The controller's wiring, one line each.
        options.routingStore = &routing.store;
        options.geoDirOf = [this](const QString &id) { return routing.geoDir(id); };
        options.jsonOwner = [this](const QString &id) { return routing.isJsonOwner(id); };
        manager.ensureGeoFiles = [this](const QString &id, std::function<void(bool)> done) {
            routing.ensureFiles(id, std::move(done));
        };
        QObject::connect(&routing, &RoutingManager::geoChanged, &routing, [this] { lists << routing.downloadList(); });
        QObject::connect(&manager, &ConnectionManager::connectedWithoutRouting, &manager,
                         [this](bool ok) { withoutRouting << ok; });
    }

    QString url(const char *path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(files.port()).arg(path); }

    // A profile of the hand-added servers whose rules name codes of the
    // loopback geo files.
    QString importProfile()
    {
        RoutingProfile p;
        p.name = QStringLiteral("Loopback");
        p.geoipUrl = url("/geoip.dat");
        p.geositeUrl = url("/geosite.dat");
        p.proxyDomains = {QStringLiteral("geosite:google")};
        p.directDomains = {QStringLiteral("geosite:ru"), QStringLiteral("geosite:not-in-file")};
        p.directIps = {QStringLiteral("geoip:private"), QStringLiteral("geoip:ru")};
        p.globalProxy = true;
        const RoutingManager::Outcome out =
            routing.import(RoutingImport::parse(RoutingProfile::exportLink(p)), RoutingStore::ServerList,
                           RoutingManager::Source::User, false);
        EXPECT_TRUE(out.error.isEmpty()) << out.error.toStdString();
        const RoutingEntry *e = routing.entry(RoutingStore::ServerList, p.name);
        return e ? e->profile.id : QString();
    }

    QByteArray lastConfig() const { return readFile(data.dataDir() + "/logs/last-config.json"); }

    bool connectAndSettle()
    {
        manager.connectSelected();
        return settled(30000) && manager.state() == ConnectionManager::Connected;
    }
};

TEST_F(RoutingConnect, FilesDownloadThenTheConnectionCarriesTheRules)
{
    const QString id = importProfile();
    ASSERT_FALSE(id.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !routing.downloading(id); }, 20000));
    const RoutingEntry *e = routing.entry("0", "Loopback");
    ASSERT_FALSE(e->geoError) << routing.downloadList().value(0).toMap().value("error").toString().toStdString();
    EXPECT_FALSE(e->notAvailable);
    EXPECT_EQ(e->geosite.size, geositeFile().size());
    const QString dir = routing.geoDir(id);
    EXPECT_EQ(readFile(dir + "/geoip.dat"), geoipFile());
    EXPECT_EQ(readFile(dir + "/geosite.dat"), geositeFile());
    EXPECT_TRUE(QDir(dir).entryList({"*.part"}, QDir::Files).isEmpty());

    // The list went from running to finished.
    ASSERT_FALSE(lists.isEmpty());
    EXPECT_EQ(lists.first().value(0).toMap().value("state"), "downloading");
    EXPECT_EQ(lists.last().value(0).toMap().value("state"), "done");
    EXPECT_EQ(lists.last().value(0).toMap().value("progress"), 100);

    ASSERT_TRUE(connectAndSettle()) << manager.error().toStdString();
    EXPECT_TRUE(withoutRouting.isEmpty());
    const QByteArray config = lastConfig();
    EXPECT_TRUE(config.contains("geosite:google"));
    EXPECT_TRUE(config.contains("geoip:private"));
    EXPECT_FALSE(config.contains("geosite:not-in-file")); // a code the file lacks never reaches the engine
    // The engine accepts it with the profile's files (the core checks it as
    // the engine will run it, with the folder the connect road set up).
    bool checked = false;
    QString verdict;
    core.check(QString::fromUtf8(config), [&](const QString &error) {
        verdict = error;
        checked = true;
    });
    ASSERT_TRUE(waitUntil([&] { return checked; }, 20000));
    EXPECT_EQ(verdict, QString());
    manager.disconnectNow();
    ASSERT_TRUE(waitUntil([&] { return manager.state() == ConnectionManager::Disconnected; }, 10000));
}

TEST_F(RoutingConnect, FailedDownloadConnectsWithoutTheProfile)
{
    const QString id = importProfile();
    ASSERT_TRUE(waitUntil([&] { return !routing.downloading(id); }, 20000));
    // The files are lost and their address has gone away since.
    routing.setField("0", "Loopback", "geoipUrl", url("/moved/geoip.dat"));
    QDir(routing.geoDir(id)).removeRecursively();

    ASSERT_TRUE(connectAndSettle()) << manager.error().toStdString();
    const RoutingEntry *e = routing.entry("0", "Loopback");
    EXPECT_TRUE(e->geoError);
    const QVariantMap shown = routing.downloadList().value(0).toMap();
    EXPECT_EQ(shown.value("state"), "error");
    EXPECT_TRUE(shown.value("error").toString().contains("404")) << shown.value("error").toString().toStdString();
    EXPECT_EQ(withoutRouting, QList<bool> {true});
    EXPECT_FALSE(lastConfig().contains("geosite:google"));
    manager.disconnectNow();
    ASSERT_TRUE(waitUntil([&] { return manager.state() == ConnectionManager::Disconnected; }, 10000));
}

// A provider's subscription download with a `routing` header and a routing
// link in its body, carried to the routing manager as the controller does.
class ProviderRouting : public ManagerFixture {
public:
    RoutingManager routing {data.file(QStringLiteral("routing.json")), settings, repository, core};
    ProviderHeadersHook providerHeaders {settings};
    qint64 lastUpdated = 200;
    QString headerName = QStringLiteral("FromHeader");

    HttpPeer provider {[this](const HttpRequest &) {
        const auto link = [&](const QString &name) {
            RoutingProfile p;
            p.name = name;
            p.lastUpdated = lastUpdated;
            p.proxyDomains = {QStringLiteral("geosite:google")};
            p.proxyIps = {QStringLiteral("geoip:%1").arg(lastUpdated)};
            return RoutingProfile::exportLink(p).toUtf8();
        };
        HttpAnswer answer;
        answer.contentType = "text/plain";
        answer.body = "vless://11111111-2222-3333-4444-555555555555@127.0.0.1:443#server\n" + link("FromBody") + "\n";
        // The header may carry the bare Base64 of a profile.
        answer.headers = {{"routing", link(headerName).mid(int(qstrlen("happ://routing/add/")))}};
        return answer;
    }};

    void SetUp() override
    {
        ManagerFixture::SetUp();
        routing.setTestMode(true); // stand-in geo files: this test is about the links
        routing.load();
        providerHeaders.onProviderRouting = [this](const Subscription &s, const SubscriptionMeta &meta) {
            routing.applyProvider(s.id, RoutingManager::providerLinks(meta), meta.routingEnabled);
        };
        repository.providerApplied = [this](const Subscription &s, const SubscriptionMeta &meta, bool first) {
            providerHeaders.applyProviderHeaders(s, meta, first);
        };
    }

    QString download(const QString &id = QString())
    {
        bool done = false;
        QString error;
        const auto finished = [&](const QString &e) {
            error = e;
            done = true;
        };
        if (id.isEmpty())
            repository.addSubscription(QStringLiteral("http://127.0.0.1:%1/sub").arg(provider.port()), Subscription {},
                                       finished);
        else
            repository.refresh(id, finished);
        waitUntil([&] { return done; }, 20000);
        return error;
    }
};

TEST_F(ProviderRouting, DownloadAppliesTheProfilesAndIgnoresOlderOnes)
{
    ASSERT_EQ(download(), QString());
    ASSERT_EQ(repository.storedData().subscriptions.size(), 1);
    const QString sub = repository.storedData().subscriptions.first().id;
    const RoutingOwner *owner = routing.store.owner(sub);
    ASSERT_TRUE(owner);
    ASSERT_EQ(owner->profiles.size(), 2);
    EXPECT_EQ(owner->profiles.at(0).profile.name, "FromHeader"); // the header comes first
    EXPECT_EQ(owner->profiles.at(1).profile.name, "FromBody");
    EXPECT_EQ(owner->selected, "FromHeader");
    EXPECT_TRUE(owner->enabled);
    EXPECT_TRUE(routing.store.owner("0") == nullptr);
    EXPECT_EQ(routing.rulesText(sub, "FromBody", "proxy"), "geosite:google\ngeoip:200");

    lastUpdated = 150;
    const RoutingStore before = routing.store;
    ASSERT_EQ(download(sub), QString());
    EXPECT_EQ(routing.store, before);

    lastUpdated = 300;
    ASSERT_EQ(download(sub), QString());
    // A version that came while the first files were arriving waits for them.
    EXPECT_TRUE(waitUntil([&] {
        return routing.rulesText(sub, "FromBody", "proxy") == "geosite:google\ngeoip:300"
            && routing.rulesText(sub, "FromHeader", "proxy") == "geosite:google\ngeoip:300";
    }));
}

} // namespace
