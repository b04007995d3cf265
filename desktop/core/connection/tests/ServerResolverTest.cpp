// The DoH server-name resolver: which names a configuration yields, how an
// answer is read, how addresses are written back, and the real exchange
// with two loopback HTTPS resolvers whose certificate the test trusts.
#include "connection/ServerResolver.h"

#include "HttpPeer.h"

#include "JsonFixtures.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSslConfiguration>
#include <QUrlQuery>

namespace SR = tavrine::ServerResolver;
using namespace tavrine::test;

namespace {

// The value at a slash-separated path such as "settings/vnext/0/address".
QJsonValue at(QJsonValue value, const char *path)
{
    // A step that reads as a number is an array index, any other an object key. A missing key, a
    // wrong type or an index past the end gives an undefined value instead of a crash, so a wrong
    // path shows up as a failed comparison.
    for (const QString &step : QString::fromLatin1(path).split(QLatin1Char('/'))) {
        bool index = false;
        const int i = step.toInt(&index);
        value = index ? value.toArray().at(i) : value.toObject().value(step);
    }
    return value;
}

// Goes through the shapes an outbound can have: vnext lists, servers lists and an address directly
// in settings.
TEST(ServerDomains, OnlyDottedNamesOfServerEntries)
{
    // Plain IPv4 and IPv6 addresses need no lookup, localhost has no dot, and host.example:443 has
    // a colon, so none of them counts. The address directly in settings counts only with a port
    // beside it, which is why no-port.example.com is left out. The second a.example.com merges
    // with the first in the set.
    const QString config = compact(R"({"outbounds":[
        {"protocol":"vmess","settings":{"vnext":[{"address":"a.example.com","port":1},{"address":"1.2.3.4","port":1},
                                                  "junk",{"address":"2001:db8::1","port":1}]}},
        {"protocol":"trojan","settings":{"servers":[{"address":"b.example.com","port":2},{"address":"localhost"}]}},
        {"protocol":"x","settings":{"address":"c.example.com","port":3}},
        {"protocol":"y","settings":{"address":"no-port.example.com"}},
        {"protocol":"z","settings":{"servers":[{"address":"host.example:443"},{"address":"a.example.com"}]}},
        {"protocol":"freedom"}]})");
    EXPECT_EQ(SR::serverDomains(config), QSet<QString>({"a.example.com", "b.example.com", "c.example.com"}));
    // Text that can't be parsed gives an empty set, not an error.
    EXPECT_TRUE(SR::serverDomains(QStringLiteral("not json")).isEmpty());
}

TEST(ParseAnswer, FirstARecordOnly)
{
    const struct {
        const char *body;
        const char *address;
    } cases[] = {
        {R"({"Status":0,"Answer":[{"type":5,"data":"alias.example."},{"type":1,"data":"10.0.0.7"}]})", "10.0.0.7"},
        {R"({"Answer":[{"type":28,"data":"2001:db8::1"}]})", ""},
        // An address that is no address is no answer, whatever follows it.
        {R"({"Answer":[{"type":1,"data":"300.1.1.1"},{"type":1,"data":"1.1.1.1"}]})", ""},
        {R"({"Answer":[{"type":1,"data":"93.561.216.34"}]})", ""},
        {R"({"Answer":[{"type":1,"data":"010.0.0.7"}]})", ""},
        {R"({"Answer":[{"type":1,"data":"10.0.0.7 "}]})", ""},
        {R"({"Answer":[{"type":1,"data":"10.0.7"}]})", ""},
        {R"({"Answer":[{"type":1,"data":"\u0661.\u0661.\u0661.\u0661"}]})", ""},
        {R"({"Answer":[{"type":1,"data":"0.0.0.0"}]})", "0.0.0.0"},
        {R"({"Answer":[{"type":1,"data":"255.255.255.255"}]})", "255.255.255.255"},
        {R"({"Answer":[{"type":1,"data":"not-an-ip"},{"type":1,"data":"1.1.1.1"}]})", ""},
        {R"({"Status":3})", ""},
        {"<html>", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SR::parseAnswer(c.body), QString::fromUtf8(c.address)) << c.body;
}

// Each outbound shows one rule for putting an address in place of a name without losing the name
// where TLS or the transport still needs it. The tags only tell the cases apart.
TEST(Apply, AddressesAndServerNames)
{
    const QString config = compact(R"({"outbounds":[
        {"tag":"tls-ws","settings":{"vnext":[{"address":"a.example.com","port":443}]},
         "streamSettings":{"security":"tls","network":"ws","wsSettings":{"path":"/"}}},
        {"tag":"tls-named","settings":{"vnext":[{"address":"a.example.com","port":443}]},
         "streamSettings":{"security":"tls","tlsSettings":{"serverName":"cdn.example"},"wsSettings":{"host":""}}},
        {"tag":"reality","settings":{"vnext":[{"address":"b.example.com","port":443}]},
         "streamSettings":{"security":"reality","realitySettings":{"serverName":"www.example"},"xhttpSettings":{}}},
        {"tag":"plain-upgrade","settings":{"servers":[{"address":"b.example.com","port":80}]},
         "streamSettings":{"httpupgradeSettings":{"path":"/u"}}},
        {"tag":"both","settings":{"vnext":[{"address":"c.example.com"}],"servers":[{"address":"a.example.com"}]}},
        {"tag":"flat","settings":{"address":"c.example.com","port":1}},
        {"tag":"unknown","settings":{"vnext":[{"address":"z.example.com"}]}},
        "not an object"]})");
    // z.example.com is left out on purpose: its outbound must pass through unchanged.
    const QMap<QString, QString> addresses {
        {"a.example.com", "10.0.0.1"}, {"b.example.com", "10.0.0.2"}, {"c.example.com", "10.0.0.3"}};
    const QJsonArray out = obj(SR::apply(config, addresses)).value("outbounds").toArray();
    // All eight entries keep their places, even the last one, which is a string, so the indexes
    // below match the input.
    ASSERT_EQ(out.size(), 8);

    const QJsonObject tlsWs = at(out, "0").toObject();
    EXPECT_EQ(at(tlsWs, "settings/vnext/0/address"), "10.0.0.1");
    // The input has no tlsSettings here. They are created with the old name, because the address
    // is now a bare IP and the certificate is still issued for the name.
    EXPECT_EQ(at(tlsWs, "streamSettings/tlsSettings/serverName"), "a.example.com");
    EXPECT_EQ(at(tlsWs, "streamSettings/wsSettings/host"), "a.example.com")
        << "the TLS name was empty before, so the transport gets it too";

    const QJsonObject named = at(out, "1").toObject();
    EXPECT_EQ(at(named, "streamSettings/tlsSettings/serverName"), "cdn.example");
    // A server name was already set, so the transport's empty host is not filled in, unlike in the
    // case before.
    EXPECT_EQ(at(named, "streamSettings/wsSettings/host"), "");

    const QJsonObject reality = at(out, "2").toObject();
    EXPECT_EQ(at(reality, "settings/vnext/0/address"), "10.0.0.2");
    EXPECT_EQ(at(reality, "streamSettings/realitySettings/serverName"), "www.example");
    // With reality the address is the only change: no TLS block appears and the transport gets no
    // host.
    EXPECT_FALSE(at(reality, "streamSettings").toObject().contains("tlsSettings"));
    EXPECT_FALSE(at(reality, "streamSettings/xhttpSettings").toObject().contains("host"));

    const QJsonObject upgrade = at(out, "3").toObject();
    EXPECT_EQ(at(upgrade, "settings/servers/0/address"), "10.0.0.2");
    // Without TLS the name would be lost once the address is replaced, so the upgrade request
    // keeps it in its host.
    EXPECT_EQ(at(upgrade, "streamSettings/httpupgradeSettings/host"), "b.example.com");

    const QJsonObject both = at(out, "4").toObject();
    EXPECT_EQ(at(both, "settings/vnext/0/address"), "10.0.0.3");
    EXPECT_EQ(at(both, "settings/servers/0/address"), "a.example.com") << "only vnext is rewritten";
    // This outbound had no streamSettings. Rewriting its address adds the object, in contrast to
    // the unknown outbound below.
    EXPECT_TRUE(at(both, "streamSettings").isObject());

    EXPECT_EQ(at(out[5].toObject(), "settings/address"), "10.0.0.3");
    EXPECT_FALSE(at(out, "6").toObject().contains("streamSettings")) << "an untouched outbound stays as it was";
    EXPECT_EQ(at(out, "7"), "not an object");

    // With no addresses the text comes back as it was, odd spacing included, so it isn't parsed
    // and written out again.
    EXPECT_EQ(SR::apply(QStringLiteral("{ \"x\" : 1 }"), {}), QStringLiteral("{ \"x\" : 1 }"));
}

// Two loopback DoH resolvers. The first answers a.example, fails b.example
// with HTTP 500 and never answers c.example; the second answers b and c.
// d.example fails on both and keeps its name.
TEST(Resolve, TriesTheSecondEndpointPerName)
{
    const TestCertificate tls = TestCertificate::make();
    ASSERT_FALSE(tls.certificate.isNull());
    QSslConfiguration trusted = QSslConfiguration::defaultConfiguration();
    trusted.addCaCertificate(tls.certificate);
    // The resolver is handed only a network manager, so trust in the test certificate has to come
    // from the process-wide default. It must be set before the first request.
    QSslConfiguration::setDefaultConfiguration(trusted);

    auto answer = [](const char *ip) {
        return HttpAnswer {200, QByteArray(R"({"Status":0,"Answer":[{"type":1,"data":")") + ip + R"("}]})"};
    };
    auto nameOf = [](const HttpRequest &r) { return QUrlQuery(r.url).queryItemValue("name"); };
    // Answers by the name in the query: a succeeds, c is held open until the time-out, and b and d
    // get a 500, which must count as a failure at once.
    HttpPeer first(
        [&](const HttpRequest &r) {
        const QString name = nameOf(r);
        if (name == "a.example.com")
            return answer("10.1.0.1");
        if (name == "c.example.com")
            return HttpAnswer {200, {}, {}, true};
        return HttpAnswer {500, "oops"};
        },
        &tls);
    // Sees only what the first endpoint failed to answer. For d it replies with HTTP 200 but no
    // address, so a good HTTP status alone is no success.
    HttpPeer second(
        [&](const HttpRequest &r) {
        const QString name = nameOf(r);
        if (name == "b.example.com")
            return answer("10.2.0.2");
        if (name == "c.example.com")
            return answer("10.2.0.3");
        return HttpAnswer {200, R"({"Status":3})"};
        },
        &tls);

    const QString config = compact(R"({"outbounds":[
        {"settings":{"vnext":[{"address":"a.example.com"},{"address":"b.example.com"}]}},
        {"settings":{"servers":[{"address":"c.example.com"},{"address":"d.example.com"}]}},
        {"settings":{"servers":[{"address":"a.example.com"}]}}]})");
    const QSet<QString> names = SR::serverDomains(config);
    // Five entries give four names, since a.example.com is listed twice.
    ASSERT_EQ(names.size(), 4);

    QNetworkAccessManager manager;
    std::optional<QMap<QString, QString>> found;
    // The address already has a query, so name and type have to be added to it while ct=json
    // stays.
    const QString dohUrl = QStringLiteral("https://localhost:%1/resolve?ct=json").arg(first.port());
    // The second endpoint is given as a bare address with a port and blanks around it. The blanks
    // are dropped, and the requests go over HTTPS to /dns-query there.
    SR::resolve(
        &manager, names, dohUrl, QStringLiteral(" 127.0.0.1:%1 ").arg(second.port()),
        // The time-out must outlast a TLS handshake on a loaded machine; only
        // c.example waits it out on the first endpoint.
        [&](const QMap<QString, QString> &map) { found = map; }, 3000);
    QElapsedTimer clock;
    clock.start();
    // The loop ends when the callback has run, even with an empty map, because found is an
    // optional. The 20 s limit keeps a lost callback from hanging the test.
    while (!found && clock.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found,
              (QMap<QString, QString> {
                  {"a.example.com", "10.1.0.1"}, {"b.example.com", "10.2.0.2"}, {"c.example.com", "10.2.0.3"}}));

    // Every name is asked once per endpoint it reached, with the DoH query.
    QStringList firstNames;
    for (const HttpRequest &r : first.requests()) {
        firstNames << nameOf(r);
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.url.path(), "/resolve");
        EXPECT_EQ(QUrlQuery(r.url).queryItemValue("ct"), "json");
        EXPECT_EQ(QUrlQuery(r.url).queryItemValue("type"), "A");
        EXPECT_EQ(r.header("Accept"), "application/dns-json");
    }
    // The lookups may arrive in any order, so the names are sorted before the comparison.
    firstNames.sort();
    EXPECT_EQ(firstNames, QStringList({"a.example.com", "b.example.com", "c.example.com", "d.example.com"}));
    QStringList secondNames;
    for (const HttpRequest &r : second.requests()) {
        secondNames << nameOf(r);
        EXPECT_EQ(r.url.path(), "/dns-query");
    }
    secondNames.sort();
    // a.example.com is missing here: a name the first endpoint answered is not asked again.
    EXPECT_EQ(secondNames, QStringList({"b.example.com", "c.example.com", "d.example.com"}));

    const QJsonArray out = obj(SR::apply(config, *found)).value("outbounds").toArray();
    EXPECT_EQ(at(out, "0/settings/vnext/1/address"), "10.2.0.2");
    EXPECT_EQ(at(out, "1/settings/servers/0/address"), "10.2.0.3");
    // Nobody answered for d.example.com, so the map lacks it and the name stays in the
    // configuration.
    EXPECT_EQ(at(out, "1/settings/servers/1/address"), "d.example.com");
    EXPECT_EQ(at(out, "2/settings/servers/0/address"), "10.1.0.1") << "one name, two outbounds";
}

TEST(Resolve, NothingToAskReportsAtOnce)
{
    QNetworkAccessManager manager;
    // The three reasons for having nothing to do: neither endpoint is usable because the scheme
    // isn't a lower-case https, the same with an address of blanks only, and no names at all.
    const struct {
        QSet<QString> names;
        const char *url;
        const char *ip;
    } cases[] = {
        {{"a.example.com"}, "HTTPS://dns.example/dns-query", ""}, // scheme must be lower case
        {{"a.example.com"}, "http://127.0.0.1:1/dns-query", "  "},
        {{}, "https://127.0.0.1:1/dns-query", "127.0.0.1"},
    };
    for (const auto &c : cases) {
        bool called = false;
        SR::resolve(
            &manager, c.names, c.url, c.ip,
            [&](const QMap<QString, QString> &map) {
            called = true;
            EXPECT_TRUE(map.isEmpty());
            },
            100);
        // No event loop runs between the call and this check, so the callback must come before
        // resolve returns.
        EXPECT_TRUE(called) << c.url;
    }
}

} // namespace
