#include "importer/ProviderHeaders.h"
#include "importer/SubscriptionParser.h"
#include "TestPrinters.h"

#include <gtest/gtest.h>

using namespace tavrine;

namespace {

using Map = QMap<QString, QString>;

TEST(ProviderMeta, BodyParams)
{
    const Map plain = SubscriptionParser::bodyParams(
        QStringLiteral("#profile-title: One\n#  Profile-Title :  Two  \r\n#a: too short\n#1abc: digit first\n"
                       "# support-url: https://x/y?a=b:c\nvless://id@h:1\n"));
    EXPECT_EQ(plain,
              (Map {{QStringLiteral("profile-title"), QStringLiteral("Two")},
                    {QStringLiteral("support-url"), QStringLiteral("https://x/y?a=b:c")}}));

    const Map decoded =
        SubscriptionParser::bodyParams(QStringLiteral("I3Byb2ZpbGUtdGl0bGU6IGJhc2U2NDpWR2wwYkdVPQojU3VwcG9ydC1Vcmw6IGh0"
                                                      "dHBzOi8vdC5tZS94CnRhdnJpbmU6Ly9yb3V0aW5nL2FkZC9h\n"
                                                      "YmMKdmxlc3M6Ly9pZEBhLmV4YW1wbGU6NDQzI0EK"));
    EXPECT_EQ(decoded,
              (Map {{QStringLiteral("profile-title"), QStringLiteral("base64:VGl0bGU=")},
                    {QStringLiteral("support-url"), QStringLiteral("https://t.me/x")}}));

    // A byte-order mark before the first line does not hide that line.
    EXPECT_EQ(SubscriptionParser::bodyParams(QStringLiteral("\xFEFF#profile-title: T\nvless://id@h:1\n")),
              (Map {{QStringLiteral("profile-title"), QStringLiteral("T")}}));

    EXPECT_TRUE(SubscriptionParser::bodyParams(QStringLiteral("{\"#a\": \"#ab: c\"}")).isEmpty());
    EXPECT_TRUE(SubscriptionParser::bodyParams(QStringLiteral("no params")).isEmpty());
}

TEST(ProviderMeta, ParseMetaReadings)
{
    const SubscriptionMeta m = SubscriptionParser::parseMeta(Map {
        {QStringLiteral("Profile-Title"), QStringLiteral("base64:VGl0bGU=")},
        {QStringLiteral("subscription-userinfo"),
         QStringLiteral("upload=10; download=20 ;total=100; expire=0; Upload=5")},
        {QStringLiteral("profile-update-interval"), QStringLiteral(" 12 ")},
        {QStringLiteral("support-url"), QStringLiteral(" raw ")},
        {QStringLiteral("announce"), QStringLiteral("base64:bad!")},
        {QStringLiteral("subscription-ping-onopen-enabled"), QStringLiteral("TRUE")},
        {QStringLiteral("ping-result"), QStringLiteral("Icon")},
        {QStringLiteral("ping-color"), QStringLiteral("rainbow")},
        {QStringLiteral("hide-url"), QStringLiteral("0")},
        {QStringLiteral("subscriptions-sort-type"), QStringLiteral("Ping")},
        {QStringLiteral("subscription-sort-type"), QStringLiteral("alphabet")},
        {QStringLiteral("subscription-request-timeout"), QStringLiteral("3")},
        {QStringLiteral("routing"), QStringLiteral("  happ://routing/add/x ")},
        {QStringLiteral("subscriptions-expand-now"), QStringLiteral("1")},
        {QStringLiteral("subscription-autoconnect-type"), QStringLiteral("LowestDelay")},
        {QStringLiteral("sub-info-text"), QStringLiteral("base64:0JzQvtC5IFZQTg==")},
        {QStringLiteral("sub-info-color"), QStringLiteral("RED")},
        {QStringLiteral("new-url"), QStringLiteral("HTTPS://moved.example/")},
        {QStringLiteral("new-domain"), QStringLiteral("new.example:8443")},
        {QStringLiteral("fallback-url"), QStringLiteral("https://fb.example/s")},
        {QStringLiteral("subscription-always-hwid-enable"), QStringLiteral("0")},
    });
    EXPECT_EQ(m.title, QStringLiteral("Title"));
    EXPECT_EQ(m.upload, 10);
    EXPECT_EQ(m.download, 20);
    EXPECT_EQ(m.total, 100);
    EXPECT_EQ(m.expire, 0);
    EXPECT_EQ(m.updateIntervalHours, 12);
    EXPECT_EQ(m.supportUrl, QStringLiteral(" raw "));
    EXPECT_EQ(m.announce, QStringLiteral("base64:bad!"));
    EXPECT_EQ(m.pingOnOpen, true);
    EXPECT_EQ(m.pingResult, QStringLiteral("ICON"));
    EXPECT_EQ(m.pingColor, std::nullopt);
    EXPECT_EQ(m.encrypted, false);
    EXPECT_EQ(m.hideSettings, std::nullopt);
    // "Ping" is no exact match; the second name is read only when the first is blank.
    EXPECT_EQ(m.sort, std::nullopt);
    EXPECT_EQ(SubscriptionParser::parseMeta({{QStringLiteral("subscriptions-sort-type"), QStringLiteral(" ")},
                                             {QStringLiteral("subscription-sort-type"), QStringLiteral("alphabet")}})
                  .sort,
              ServerSort::Name);
    EXPECT_EQ(m.requestTimeoutSeconds, 5);
    EXPECT_EQ(m.routing, QStringLiteral("happ://routing/add/x"));
    EXPECT_TRUE(m.expandNow);
    EXPECT_EQ(m.autoConnectType, AutoConnectType::LowestDelay);
    ASSERT_TRUE(m.info);
    EXPECT_EQ(m.info->text, QStringLiteral("Мой VPN"));
    EXPECT_EQ(m.info->color, QStringLiteral("red"));
    EXPECT_EQ(m.newUrl, std::nullopt);
    EXPECT_EQ(m.newDomain, QStringLiteral("new.example:8443"));
    EXPECT_EQ(m.fallbackUrl, QStringLiteral("https://fb.example/s"));
    EXPECT_EQ(m.alwaysHwid, false);
    EXPECT_EQ(m.headers.value(QStringLiteral("profile-title")), QStringLiteral("base64:VGl0bGU="));

    const SubscriptionMeta empty = SubscriptionParser::parseMeta({});
    EXPECT_EQ(empty.title, std::nullopt);
    EXPECT_FALSE(empty.info);
    EXPECT_FALSE(empty.expandNow);
    EXPECT_EQ(SubscriptionParser::parseMeta({{QStringLiteral("subscription-request-timeout"), QStringLiteral("60")}})
                  .requestTimeoutSeconds,
              15);
    EXPECT_EQ(SubscriptionParser::parseMeta({{QStringLiteral("subscription-request-timeout"), QStringLiteral("x")}})
                  .requestTimeoutSeconds,
              std::nullopt);
    for (const char *domain : {"a/b", "a b", ""})
        EXPECT_EQ(SubscriptionParser::parseMeta({{QStringLiteral("new-domain"), QString::fromUtf8(domain)}}).newDomain,
                  std::nullopt)
            << domain;
}

Subscription stored()
{
    Subscription s;
    s.id = QStringLiteral("id-1");
    s.url = QStringLiteral("https://old.example/sub");
    s.name = QStringLiteral("Old");
    s.upload = 1;
    s.total = 2;
    s.supportUrl = QStringLiteral("https://support");
    s.userAgent = QStringLiteral("UA/1");
    s.info = SubscriptionInfo {QStringLiteral("banner")};
    s.sort = ServerSort::Ping;
    s.customName = QStringLiteral("Mine");
    return s;
}

TEST(ProviderMeta, ApplyMergesIntoTheSubscription)
{
    // A download that says nothing: per-download fields fall back to zero
    // or empty, the banner goes, the rest stays.
    const Subscription before = stored();
    const Subscription after = ProviderHeaders::apply(before, SubscriptionParser::parseMeta({}), 1234);
    Subscription expected = before;
    expected.updatedAt = 1234;
    expected.upload = 0;
    expected.total = 0;
    expected.supportUrl.clear();
    expected.info.reset();
    EXPECT_EQ(after.toJson(), expected.toJson());
    EXPECT_EQ(after, expected);

    const auto applied = [](Subscription s, Map headers) {
        return ProviderHeaders::apply(s, SubscriptionParser::parseMeta(headers), 1);
    };
    EXPECT_EQ(applied(before, {{QStringLiteral("profile-title"), QStringLiteral("   ")}}).name, QStringLiteral("Old"));
    EXPECT_EQ(applied(before, {{QStringLiteral("profile-title"), QStringLiteral(" New ")}}).name,
              QStringLiteral(" New "));

    Subscription hidden = before;
    hidden.encrypted = true;
    EXPECT_TRUE(applied(hidden, {{QStringLiteral("hide-url"), QStringLiteral("0")}}).encrypted);
    hidden.encryptedByUser = false;
    EXPECT_FALSE(applied(hidden, {{QStringLiteral("hide-url"), QStringLiteral("1")}}).encrypted);
    Subscription settings = before;
    settings.hideSettingsByUser = false;
    EXPECT_FALSE(applied(settings, {{QStringLiteral("hide-settings"), QStringLiteral("1")}}).hideSettings);
    EXPECT_TRUE(applied(before, {{QStringLiteral("hide-settings"), QStringLiteral("1")}}).hideSettings);

    const Subscription ua = applied(before, {});
    EXPECT_EQ(ua.userAgent, QStringLiteral("UA/1"));
    EXPECT_FALSE(ua.userAgentByProvider);
    const Subscription ua2 = applied(before, {{QStringLiteral("change-user-agent"), QStringLiteral(" UA/2 ")}});
    EXPECT_EQ(ua2.userAgent, QStringLiteral("UA/2"));
    EXPECT_TRUE(ua2.userAgentByProvider);

    Subscription hwid = before;
    hwid.sendHwid = false;
    const Subscription off = applied(hwid, {{QStringLiteral("subscription-always-hwid-enable"), QStringLiteral("0")}});
    EXPECT_FALSE(off.hwidRequired);
    EXPECT_EQ(off.sendHwid, false);
    const Subscription on = applied(hwid, {{QStringLiteral("subscription-always-hwid-enable"), QStringLiteral("1")}});
    EXPECT_TRUE(on.hwidRequired);
    EXPECT_EQ(on.sendHwid, true);

    EXPECT_EQ(applied(before, {{QStringLiteral("subscriptions-sort-type"), QStringLiteral("Ping")}}).sort,
              ServerSort::Ping);
    EXPECT_EQ(applied(before, {{QStringLiteral("subscriptions-sort-type"), QStringLiteral("without")}}).sort,
              ServerSort::None);
}

TEST(ProviderMeta, MovedUrl)
{
    const struct {
        const char *url;
        Map headers;
        const char *moved;
    } cases[] = {
        {"https://u:p@old.example:8443/a/b?x=1",
         {{QStringLiteral("new-domain"), QStringLiteral("new.example")}},
         "https://new.example/a/b?x=1"},
        {"https://old.example?x=1",
         {{QStringLiteral("new-domain"), QStringLiteral("new.example")}},
         "https://new.example"},
        {"https://old.example/s",
         {{QStringLiteral("new-domain"), QStringLiteral("bad/host")}},
         "https://old.example/s"},
        {"https://old.example/s",
         {{QStringLiteral("new-url"), QStringLiteral("http://n.example/t")},
          {QStringLiteral("new-domain"), QStringLiteral("x")}},
         "http://n.example/t"},
        {"https://old.example/s",
         {{QStringLiteral("new-url"), QStringLiteral("ftp://n.example/t")}},
         "https://old.example/s"},
        {"old.example/s", {{QStringLiteral("new-domain"), QStringLiteral("n")}}, "old.example/s"},
        {"://old.example/s", {{QStringLiteral("new-domain"), QStringLiteral("n")}}, "://old.example/s"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        const SubscriptionMeta meta = SubscriptionParser::parseMeta(c.headers);
        EXPECT_EQ(ProviderHeaders::movedUrl(QString::fromUtf8(c.url), meta), QString::fromUtf8(c.moved));
        Subscription s;
        s.url = QString::fromUtf8(c.url);
        EXPECT_EQ(ProviderHeaders::apply(s, meta, 0).url, QString::fromUtf8(c.moved));
    }
}

} // namespace
