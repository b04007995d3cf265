/*
 * Checks how stored settings, the server's profile and the routing store combine into what a
 * connection uses. The fixture joins a real settings store to the options object, and the tests
 * change a setting and ask again, so they also show that answers follow the current settings.
 * Credentials, the inbound and local proxies, and the routing decision are tested separately
 * first; configTweaks, which draws on them, comes last. Routing needs routingStore to be set
 * before it gives any result.
 */
#include "engine/ConnectionOptions.h"
#include "engine/Credentials.h"
#include "settings/Settings.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

using namespace tavrine;

namespace {

// A real settings store on a private settings.json.
class OptionsFixture : public ::testing::Test {
protected:
    // The order of these three members matters: settings keeps its file in dir, and options is
    // built on settings. They are constructed top to bottom and destroyed in reverse, so each one
    // outlives what depends on it.
    test::TempDataDir dir;
    Settings settings {dir.file("settings.json")};
    ConnectionOptions options {settings};

    // Reads the file from disk again, so a test can prove that a value was written and not merely
    // held in memory.
    QJsonObject savedFile() const
    {
        return QJsonDocument::fromJson(test::readFile(dir.file("settings.json"))).object();
    }
};

// A server given as a whole engine configuration, without an outbound of its own.
Profile jsonServer(const char *json)
{
    Profile p;
    p.engineJson = QString::fromUtf8(json);
    return p;
}

// A server described by an outbound. Its fields stay at their defaults, since these tests depend
// on the outbound being present and not on its contents.
Profile linkServer()
{
    Profile p;
    p.outbound = Outbound {};
    return p;
}

// The length 14 is the 8 characters of "tavrine_" plus 6 random ones, and mid(8) checks just those
// 6 against the alphabet.
bool generatedUser(const QString &user)
{
    if (user.size() != 14 || !user.startsWith("tavrine_"))
        return false;
    for (QChar c : user.mid(8)) {
        if (!QString::fromLatin1(Alphanumeric).contains(c))
            return false;
    }
    return true;
}

} // namespace

TEST_F(OptionsFixture, TunnelModeFollowsSettingUnlessOverridden)
{
    EXPECT_EQ(options.tunnelMode(), TunnelMode(TunnelMode::TUN));
    settings.set(SettingsKey::DesktopTunnelMode, "PROXY_ONLY");
    EXPECT_EQ(options.tunnelMode(), TunnelMode(TunnelMode::PROXY_ONLY));
    // Mode names are case-sensitive: lower-case "mixed" isn't MIXED and falls back to TUN, the
    // same as when nothing is stored.
    settings.set(SettingsKey::DesktopTunnelMode, "mixed");
    EXPECT_EQ(options.tunnelMode(), TunnelMode(TunnelMode::TUN));
    settings.set(SettingsKey::DesktopTunnelMode, "SYSTEM_PROXY");
    // The override hides the stored mode without changing it, so SYSTEM_PROXY is back after the
    // reset.
    options.modeOverride = TunnelMode::TUN;
    EXPECT_EQ(options.tunnelMode(), TunnelMode(TunnelMode::TUN));
    options.modeOverride.reset();
    EXPECT_EQ(options.tunnelMode(), TunnelMode(TunnelMode::SYSTEM_PROXY));
}

TEST_F(OptionsFixture, GeneratedCredentialsAreMadeOnceAndStored)
{
    settings.set(SettingsKey::SocksAuth, "AUTO");
    // The spy starts after SocksAuth was set, so the count below covers the generated pair alone.
    QSignalSpy changes(&settings, &Settings::changed);
    // The user's change announces the pair: the password is there by then.
    QString passwordAtUser;
    QObject::connect(&settings, &Settings::changed, [&](const QString &key) {
        if (key == SettingsKey::AutoProxyUser)
            passwordAtUser = settings.text(SettingsKey::AutoProxyPassword);
    });

    const ProxyAccount first = options.inboundAccount("socks", nullptr);
    EXPECT_TRUE(generatedUser(first.user)) << first.user.toStdString();
    EXPECT_EQ(first.password.size(), 20);
    for (QChar c : first.password)
        EXPECT_TRUE(QString::fromLatin1(Alphanumeric).contains(c));
    // One change for the password and one for the user. The second inboundAccount call must leave
    // this at 2, which shows that the stored pair is reused and not written again.
    EXPECT_EQ(changes.count(), 2);
    EXPECT_EQ(passwordAtUser, first.password);
    EXPECT_EQ(savedFile().value(SettingsKey::AutoProxyUser).toString(), first.user);
    EXPECT_EQ(savedFile().value(SettingsKey::AutoProxyPassword).toString(), first.password);

    EXPECT_EQ(options.inboundAccount("socks", nullptr), first);
    EXPECT_EQ(changes.count(), 2);

    // The HTTP proxy has its own pair.
    const ProxyAccount http = options.autoProxyCredentials("http");
    EXPECT_TRUE(generatedUser(http.user));
    EXPECT_NE(http, first);
    EXPECT_EQ(settings.text(SettingsKey::AutoHttpUser), http.user);
}

TEST_F(OptionsFixture, StoredCredentialHalves)
{
    // A password without a user is replaced together with the user.
    settings.set(SettingsKey::AutoProxyPassword, "orphan");
    const ProxyAccount made = options.autoProxyCredentials("socks");
    EXPECT_TRUE(generatedUser(made.user));
    EXPECT_NE(made.password, "orphan");

    // A user without a password is kept as it is.
    settings.set(SettingsKey::AutoHttpUser, "kept");
    EXPECT_EQ(options.autoProxyCredentials("http"), (ProxyAccount {"kept", ""}));
}

TEST_F(OptionsFixture, AccountPerAuthorizationMode)
{
    settings.set(SettingsKey::LocalProxyUser, "su");
    settings.set(SettingsKey::LocalProxyPassword, "sp");
    settings.set(SettingsKey::HttpUser, "hu");
    settings.set(SettingsKey::HttpPassword, "");
    // With a user already stored nothing is generated, which gives the AUTO and fallback rows
    // below fixed values to expect.
    settings.set(SettingsKey::AutoProxyUser, "tavrine_aaaaaa");
    settings.set(SettingsKey::AutoProxyPassword, "generated");
    const Profile twoSocks = jsonServer(
        R"({"inbounds":[{"protocol":"socks","settings":{"accounts":[{"user":"","pass":"x"}]}},{"protocol":"socks","settings":{"accounts":[{"user":"named","pass":"np"}]}}]})");
    const Profile noAccounts = jsonServer(R"({"inbounds":[{"protocol":"socks","settings":{"auth":"noauth"}}]})");
    const Profile link = linkServer();

    struct Case {
        const char *mode;
        const char *kind;
        const Profile *profile;
        ProxyAccount expected;
    };
    // A mode that isn't recognised, "disabled" in lower case included, gives no account. AUTO
    // ignores the accounts in the server's JSON. FROM_JSON uses them, passing over the empty user
    // to reach "named"; for a link server or no server it falls back to the generated pair, but a
    // whole configuration without accounts gives an empty account, not the generated one.
    const Case cases[] = {
        {"DISABLED", "socks", &link, {}},
        {"disabled", "socks", &link, {}},
        {"SOMETHING", "socks", nullptr, {}},
        {"MANUAL", "socks", nullptr, {"su", "sp"}},
        {"MANUAL", "http", nullptr, {"hu", ""}},
        {"AUTO", "socks", &twoSocks, {"tavrine_aaaaaa", "generated"}},
        {"FROM_JSON", "socks", &link, {"tavrine_aaaaaa", "generated"}},
        {"FROM_JSON", "socks", nullptr, {"tavrine_aaaaaa", "generated"}},
        {"FROM_JSON", "socks", &twoSocks, {"named", "np"}},
        {"FROM_JSON", "socks", &noAccounts, {}},
    };
    for (const auto &c : cases) {
        // Each proxy kind has its own mode setting. The value outlasts its row, so it must be set
        // again before each question.
        settings.set(QString(c.kind) == "http" ? SettingsKey::HttpAuth : SettingsKey::SocksAuth, c.mode);
        EXPECT_EQ(options.inboundAccount(c.kind, c.profile), c.expected) << c.mode << " " << c.kind;
    }
}

TEST_F(OptionsFixture, ProxyInboundAndLocalProxies)
{
    settings.set(SettingsKey::LocalSocksPort, 2080);
    settings.set(SettingsKey::LocalHttpPort, 2081);
    settings.set(SettingsKey::AllowLan, true);
    settings.set(SettingsKey::HttpAuth, "MANUAL");
    settings.set(SettingsKey::HttpUser, "h");
    settings.set(SettingsKey::HttpPassword, "p");

    const LocalInbound in = options.proxyModeInbound(nullptr);
    EXPECT_EQ(in.kind, LocalInbound::ProxySocks);
    EXPECT_EQ(in.port, 2080);
    // The manual mode set above is for HTTP alone, so the SOCKS side stays without an account.
    EXPECT_TRUE(in.user.isEmpty());
    EXPECT_TRUE(in.allowLan);

    std::optional<LocalProxy> proxy = options.localProxy(nullptr);
    ASSERT_TRUE(proxy && proxy->socks);
    EXPECT_EQ(proxy->socks->port, 2080);
    // A port, a user and a password aren't enough: the HTTP proxy appears once LocalHttp is
    // switched on.
    EXPECT_FALSE(proxy->http);
    EXPECT_TRUE(proxy->allowLan);

    settings.set(SettingsKey::LocalHttp, true);
    proxy = options.localProxy(nullptr);
    ASSERT_TRUE(proxy->http);
    EXPECT_EQ(proxy->http->port, 2081);
    EXPECT_EQ(proxy->http->user, "h");
    EXPECT_TRUE(proxy->socks->user.isEmpty());
}

namespace {

// The id is built from the name but differs from it ("Hand" becomes "Hand-id"), so a test can tell
// which of the two the code used.
RoutingEntry entry(const QString &name, bool notAvailable = false)
{
    RoutingEntry e;
    e.profile.id = name + "-id";
    e.profile.name = name;
    e.notAvailable = notAvailable;
    return e;
}

// The selected value is matched with the name of a profile, not with its id.
RoutingOwner owner(const QString &id, bool enabled, const QString &selected, QList<RoutingEntry> entries)
{
    RoutingOwner o;
    o.id = id;
    o.enabled = enabled;
    o.selected = selected;
    o.profiles = entries;
    return o;
}

} // namespace

TEST_F(OptionsFixture, RoutingDecision)
{
    RoutingStore store;
    // Apart from "0" and "sub-json", each owner has one reason to give no routing: it is switched
    // off, its selected name isn't among its profiles, the selected profile is marked not
    // available, or the provider disabled routing. sub-json is switched off too, yet still routes
    // because jsonOwner accepts it.
    store.owners = {owner("0", true, "Hand", {entry("Other"), entry("Hand")}),
                    owner("sub-off", false, "P", {entry("P")}),
                    owner("sub-json", false, "J", {entry("J")}),
                    owner("sub-gone", true, "Deleted", {entry("P")}),
                    owner("sub-na", true, "N", {entry("N", true)}),
                    owner("sub-provider-off", true, "P", {entry("P")})};
    // This marks the last owner in the list, so sub-provider-off has to stay last.
    store.owners.last().providerRoutingDisabled = true;
    options.jsonOwner = [](const QString &id) { return id == "sub-json"; };

    Profile hand = linkServer();
    Profile inSub = linkServer();
    Profile jsonInSub = jsonServer("{}");

    // Not loaded yet.
    EXPECT_FALSE(options.routingFor(&hand));
    // The options keep a pointer to the store, not a copy: the edit made near the end of this test
    // is seen by the next call. The store must therefore outlive the calls.
    options.routingStore = &store;
    EXPECT_FALSE(options.routingFor(nullptr));

    const auto handRouting = options.routingFor(&hand);
    ASSERT_TRUE(handRouting);
    // No subscription id was set on this server, and owner "0" answers for it.
    EXPECT_EQ(handRouting->ownerId, "0");
    EXPECT_EQ(handRouting->entry.profile.name, "Hand");
    EXPECT_FALSE(handRouting->jsonServer);

    options.skipRouting = true;
    EXPECT_FALSE(options.routingFor(&hand));
    options.skipRouting = false;

    const std::pair<const char *, bool> cases[] = {
        {"sub-off", false}, {"sub-json", true},          {"sub-gone", false},
        {"sub-na", false},  {"sub-provider-off", false}, {"missing", false},
    };
    for (const auto &[id, routed] : cases) {
        inSub.subscriptionId = id;
        EXPECT_EQ(options.routingFor(&inSub).has_value(), routed) << id;
    }
    jsonInSub.subscriptionId = "sub-json";
    // The flag follows the form of the server itself, here a whole engine configuration, and not
    // merely the subscription it belongs to.
    EXPECT_TRUE(options.routingFor(&jsonInSub)->jsonServer);

    // A result is a copy: changing the store later leaves it alone.
    const auto before = options.routingFor(&hand);
    store.owners.first().profiles[1].profile.domainStrategy = "AsIs";
    EXPECT_NE(before->entry.profile.domainStrategy, "AsIs");
    EXPECT_EQ(options.routingFor(&hand)->entry.profile.domainStrategy, "AsIs");
}

TEST_F(OptionsFixture, SubscriptionDefaultsFollowTheSettings)
{
    // Nothing is stored yet, so these are the defaults.
    SubscriptionDefaults d = options.subscriptionDefaults();
    EXPECT_TRUE(d.sendHwid);
    EXPECT_EQ(d.timeoutSeconds, 15);
    EXPECT_EQ(d.sort, ServerSort::None);
    EXPECT_TRUE(d.rejectDuplicates);
    EXPECT_EQ(d.device, DeviceIdentity {});

    settings.set(SettingsKey::SubSendHwid, false);
    // Zero is a value of its own and isn't replaced by the default of 15.
    settings.set(SettingsKey::SubTimeout, 0);
    settings.set(SettingsKey::SubSort, "PING");
    settings.set(SettingsKey::RejectDuplicates, false);
    // The device model is passed on with its spaces, untrimmed.
    settings.set(SettingsKey::DeviceModel, " Deck ");
    d = options.subscriptionDefaults();
    EXPECT_FALSE(d.sendHwid);
    EXPECT_EQ(d.timeoutSeconds, 0);
    EXPECT_EQ(d.sort, ServerSort::Ping);
    EXPECT_FALSE(d.rejectDuplicates);
    EXPECT_EQ(d.device.model, " Deck ");

    // Sort names must match exactly: "PING" was accepted above, while "ping" means no sorting.
    for (const char *unknown : {"ping", "", "RANDOM"}) {
        settings.set(SettingsKey::SubSort, unknown);
        EXPECT_EQ(options.subscriptionDefaults().sort, ServerSort::None) << unknown;
    }
}

TEST_F(OptionsFixture, TweaksTakeRoutingAndLocalProxiesFromTheOptions)
{
    RoutingStore store;
    store.owners = {owner("0", true, "Hand", {entry("Hand")})};
    options.routingStore = &store;
    QStringList geoDirsAsked;
    // Records the ids asked for. The directory is looked up by the id of the routing profile, not
    // by its name or owner.
    options.geoDirOf = [&](const QString &id) {
        geoDirsAsked.append(id);
        return QString();
    };
    settings.set(SettingsKey::SocksAuth, "AUTO");
    settings.set(SettingsKey::IpMode, "IPV4");

    Profile link = linkServer();
    ConfigTweaks t = options.configTweaks(&link, false);
    ASSERT_TRUE(t.routing);
    EXPECT_EQ(t.routing->name, "Hand");
    EXPECT_EQ(geoDirsAsked, QStringList {"Hand-id"});
    EXPECT_FALSE(t.geoipTags);
    EXPECT_EQ(t.queryStrategy, "UseIPv4");
    ASSERT_TRUE(t.localProxy); // the default mode is TUN
    EXPECT_EQ(t.localProxy->socks->user, settings.text(SettingsKey::AutoProxyUser));

    // A whole engine configuration gets no rules even though routing applies.
    Profile json = jsonServer("{}");
    ASSERT_TRUE(options.routingFor(&json));
    t = options.configTweaks(&json, false);
    EXPECT_FALSE(t.routing);
    EXPECT_TRUE(t.queryStrategy.isEmpty());

    // Outside the TUN modes no local proxies, but AUTO credentials are made.
    settings.set(SettingsKey::AutoProxyUser, "");
    settings.set(SettingsKey::DesktopTunnelMode, "SYSTEM_PROXY");
    t = options.configTweaks(&link, false);
    EXPECT_FALSE(t.localProxy);
    // The user was emptied before this call, so a value here can only be a newly made one.
    EXPECT_FALSE(settings.text(SettingsKey::AutoProxyUser).isEmpty());

    // A delay test: fragmentation and mux only, sniffing on.
    settings.set(SettingsKey::Sniffing, false);
    settings.set(SettingsKey::TorrentBypass, true);
    settings.set(SettingsKey::Mux, true);
    // TUN would normally bring local proxies, so their absence below comes from the delay test and
    // not from the mode.
    settings.set(SettingsKey::DesktopTunnelMode, "TUN");
    t = options.configTweaks(&link, true);
    // On although the setting was just switched off: the delay test doesn't follow it.
    EXPECT_TRUE(t.sniffing);
    EXPECT_TRUE(t.mux.enabled);
    EXPECT_FALSE(t.routing || t.localProxy || t.torrentBypass);
}
