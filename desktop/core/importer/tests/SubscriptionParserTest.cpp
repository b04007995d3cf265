/*
 * Feeds subscription bodies to SubscriptionParser and compares the servers, routing links, flags
 * and titles that come back. The shared helper parses a body and checks the results, in order,
 * against a table of expected rows. Bodies come as link lines, as base64 of such lines, or as JSON
 * holding whole engine configurations, and a parsed server carries either an outbound or engine
 * JSON. Routing links are read from the same kind of body by a separate call, so one text can be
 * checked both ways.
 */
#include "importer/SubscriptionParser.h"
#include "TestPrinters.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace tavrine;

namespace {

// name, address, port, transport, engine (true: engineJson, false: outbound)
struct Expected {
    const char *name;
    const char *address;
    int port;
    // The defaults fit a share link that becomes an outbound, for which the transport label is
    // expected to be empty.
    const char *transport = "";
    bool engine = false;
};

void expectServers(const QString &body, const std::vector<Expected> &expected)
{
    const QList<ImportedServer> servers = SubscriptionParser::parse(body);
    // A count mismatch ends the helper here, so the loop cannot index past the end of the parsed
    // list.
    ASSERT_EQ(servers.size(), qsizetype(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const ImportedServer &s = servers[qsizetype(i)];
        EXPECT_EQ(s.name, QString::fromUtf8(expected[i].name));
        EXPECT_EQ(s.address, QString::fromUtf8(expected[i].address));
        EXPECT_EQ(s.port, expected[i].port);
        EXPECT_EQ(s.transport, QString::fromUtf8(expected[i].transport));
        // Exactly one of the two forms must be filled: engine JSON or an outbound.
        EXPECT_EQ(!s.engineJson.isEmpty(), expected[i].engine);
        EXPECT_EQ(s.outbound.has_value(), !expected[i].engine);
        // The server repeats its outbound's address and port, and the two copies must agree.
        if (s.outbound) {
            EXPECT_EQ(s.outbound->address, s.address);
            EXPECT_EQ(s.outbound->port, s.port);
        }
    }
}

// The base64 of `text`, broken every five characters by each kind of line
// end in turn, so that breaks fall inside groups of four and padding.
QString brokenBase64(const char *text)
{
    const QString b64 = QString::fromLatin1(QByteArray(text).toBase64());
    const QLatin1StringView ends[] = {QLatin1StringView("\r"), QLatin1StringView("\n\n"), QLatin1StringView("\r\r\n")};
    QString out;
    // Groups are four characters long, so a step of five moves each break to another place in its
    // group. For 12 characters the pieces are 5, 5 and 2, ended by CR, LF LF and CR CR LF in that
    // order.
    for (qsizetype i = 0; i < b64.size(); i += 5)
        out += b64.mid(i, 5) + ends[(i / 5) % 3];
    return out;
}

TEST(SubscriptionParser, BodyForms)
{
    // Lines without a usable link are dropped and the rest still count: the first body gives two
    // servers despite a blank line, a comment, plain words and a broken link. Text that starts
    // like JSON but does not parse is read as lines. Ports -1, 0 and 70000 come back unchanged, so
    // the parser must not range-check them. Bodies with nothing to import give an empty list.
    const struct {
        const char *label;
        QString body;
        std::vector<Expected> servers;
    } cases[] = {
        {"link lines with BOM, CR LF and junk",
         QStringLiteral("\xFEFF vless://id@a.example:443#A\r\n\r\n# comment: x\r\nnot a link\r\nvless://broken\r\n"
                        "ss://YWVzLTI1Ni1nY206cA==@b.example:8388#B\r\n"),
         {{"A", "a.example", 443}, {"B", "b.example", 8388}}},
        {"base64 of links with CR LF",
         QStringLiteral("dmxlc3M6Ly9pZEBhLmV4YW1wbGU6NDQzI0ENCnNzOi8vWVdWekxUSTFOaTFuWTIwNmNBPT1AYi5leGFtcGxlOjgz\r\n"
                        "ODgjQg0K"),
         {{"A", "a.example", 443}, {"B", "b.example", 8388}}},
        {"base64 broken inside groups by CR, LF LF and CR CR LF",
         brokenBase64("vless://id@a.example:443#A\r\nss://YWVzLTI1Ni1nY206cA==@b.example:8388#B\n"),
         {{"A", "a.example", 443}, {"B", "b.example", 8388}}},
        {"base64 of whole-configuration links",
         QStringLiteral("aHlzdGVyaWEyOi8vYXV0aEBoLmV4YW1wbGU6NDQzI0gKc29ja3M6Ly9zLmV4YW1wbGU6MTA4MCNTCg=="),
         {{"H", "h.example", 443, "HYSTERIA2 / TLS", true}, {"S", "s.example", 1080, "SOCKS / TCP", true}}},
        {"whole-configuration links only, read as written",
         QStringLiteral("hysteria2://auth@h.example:443#H\nwg://k@w.example:51820?pbk=p#W\nsocks://bad\n"),
         {{"H", "h.example", 443, "HYSTERIA2 / TLS", true}, {"W", "w.example", 51820, "WIREGUARD / UDP", true}}},
        {"one share link keeps base64 lines unread",
         QStringLiteral("vless://id@a.example:443#A\ndmxlc3M6Ly9pZEBiLmV4YW1wbGU6NDQzI0I=\n"),
         {{"A", "a.example", 443}}},
        {"broken JSON is read as lines",
         QStringLiteral("{not json\nvless://id@a.example:443#A"),
         {{"A", "a.example", 443}}},
        {"ports that cannot be dialled are imported as written",
         QStringLiteral("ss://YWVzLTI1Ni1nY206cA==@a.example:-1#A\nvless://id@b.example:0#B\n"
                        "trojan://pw@c.example:70000#C\n"),
         {{"A", "a.example", -1}, {"B", "b.example", 0}, {"C", "c.example", 70000}}},
        {"empty JSON object", QStringLiteral("{}"), {}},
        {"empty JSON array", QStringLiteral(" [ ] "), {}},
        {"neither links nor base64", QStringLiteral("hello world"), {}},
        {"empty", QString(), {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        expectServers(c.body, c.servers);
    }
}

TEST(SubscriptionParser, EngineJson)
{
    // Eleven array elements give nine servers: the object without "outbounds" and the bare 42 are
    // dropped, while an "outbounds" that is empty or not an array still counts. Missing "remarks"
    // are replaced by the address, or by "Config N" when there is none. N is the position among
    // the kept entries, so the trojan entry, eighth in the text, becomes "Config 6". Empty
    // "remarks" stay empty.
    const QString body = QStringLiteral(R"([
      {"remarks": "skipped, no outbounds"},
      {"outbounds": [{"protocol": "freedom"}]},
      42,
      {"outbounds": []},
      {"remarks": "", "outbounds": "not an array"},
      {"remarks": "VL", "meta": {"serverDescription": "Fast one"}, "outbounds": [
        {"protocol": "freedom", "settings": {}},
        {"protocol": "vless", "settings": {"vnext": [{"address": "v.example", "port": 443.0}]},
         "streamSettings": {"network": "ws", "security": "tls"}}]},
      {"outbounds": [{"protocol": "dns", "settings": {"address": "1.1.1.1", "port": 53}},
                     {"protocol": "shadowsocks", "settings": {"servers": [{"address": "s", "port": 1}]},
                      "streamSettings": {"security": "none"}}]},
      {"outbounds": [{"protocol": "trojan", "settings": {"servers": [{"address": "t", "port": "443"}]},
                      "streamSettings": {"network": ""}}]},
      {"outbounds": [{"protocol": "wireguard", "settings": {"peers": [{"endpoint": "[2001:db8::1]:51820"}]}}]},
      {"outbounds": [{"protocol": "hysteria", "settings": {"address": "hy", "port": 443.5},
                      "streamSettings": {"security": "tls"}}]},
      {"outbounds": [{"protocol": "VLESS", "settings": {"vnext": [{"address": "up", "port": 1}]}}]}
    ])");
    expectServers(body,
                  {
                      {"Config 1", "", 0, "", true},
                      {"Config 2", "", 0, "", true},
                      {"", "", 0, "", true},
                      {"VL", "v.example", 443, "VLESS / WS / TLS", true},
                      {"1.1.1.1", "1.1.1.1", 53, "SHADOWSOCKS", true},
                      {"Config 6", "", 0, "TROJAN / ", true},
                      {"2001:db8::1", "2001:db8::1", 51820, "WIREGUARD / UDP", true},
                      {"Config 8", "", 0, "HYSTERIA2 / TLS", true},
                      // Protocol names are matched exactly for the label.
                      {"up", "up", 1, "", true},
                  });
    // Parsed again for fields that expectServers() does not compare. Indexes count kept entries,
    // so 3 is the one named "VL".
    const QList<ImportedServer> servers = SubscriptionParser::parse(body);
    EXPECT_EQ(servers[3].description, QStringLiteral("Fast one"));
    // The stored text is the configuration itself, compact with sorted keys.
    EXPECT_EQ(servers[0].engineJson, QStringLiteral(R"({"outbounds":[{"protocol":"freedom"}]})"));
}

TEST(SubscriptionParser, RoutingLinksBesideServers)
{
    const QString body =
        QStringLiteral("tavrine://routing/add/abc\r\nvless://id@a.example:443#A\n  HAPP://routing/onadd/x  \n"
                       "incy://routing/y\nv2raytun://import_route/z\nhapp://add/x\n");
    EXPECT_EQ(SubscriptionParser::routingLinks(body),
              (QStringList {QStringLiteral("tavrine://routing/add/abc"), QStringLiteral("HAPP://routing/onadd/x"),
                            QStringLiteral("incy://routing/y"), QStringLiteral("v2raytun://import_route/z")}));
    // The same body gives just one server, so routing links must not turn into servers.
    expectServers(body, {{"A", "a.example", 443}});

    // The line break falls inside the encoded text, so the pieces must be joined and decoded
    // before links are looked for.
    const QString base64Body = QStringLiteral("I3Byb2ZpbGUtdGl0bGU6IGJhc2U2NDpWR2wwYkdVPQojU3VwcG9ydC1Vcmw6IGh0dHBzOi8v"
                                              "dC5tZS94CnRhdnJpbmU6Ly9yb3V0aW5nL2FkZC9h\n"
                                              "YmMKdmxlc3M6Ly9pZEBhLmV4YW1wbGU6NDQzI0EK");
    EXPECT_EQ(SubscriptionParser::routingLinks(base64Body), QStringList {QStringLiteral("tavrine://routing/add/abc")});
    // A byte order mark before the first link must not hide it.
    EXPECT_EQ(SubscriptionParser::routingLinks(QStringLiteral("\xFEFFhapp://routing/add/x\nvless://id@a.example:443")),
              QStringList {QStringLiteral("happ://routing/add/x")});
    // A link longer than the part that tells links apart comes back whole.
    const QString longLink = QStringLiteral("tavrine://routing/add/") + QString(200, u'a');
    EXPECT_EQ(SubscriptionParser::routingLinks(longLink + QStringLiteral("\nvless://id@a.example:443")),
              QStringList {longLink});
    EXPECT_TRUE(SubscriptionParser::routingLinks(QStringLiteral("{\"a\":1}")).isEmpty());
    EXPECT_TRUE(SubscriptionParser::routingLinks(QStringLiteral("nothing here")).isEmpty());
}

TEST(SubscriptionParser, FlagAndTitle)
{
    // The result has three states: surrounding spaces and letter case are ignored, and a value
    // that is not recognised, such as "2", "yes" or a null string, gives nullopt instead of false.
    EXPECT_EQ(SubscriptionParser::flag(QStringLiteral("  TRUE ")), true);
    EXPECT_EQ(SubscriptionParser::flag(QStringLiteral("0")), false);
    EXPECT_EQ(SubscriptionParser::flag(QStringLiteral("2")), std::nullopt);
    EXPECT_EQ(SubscriptionParser::flag(QStringLiteral("yes")), std::nullopt);
    EXPECT_EQ(SubscriptionParser::flag(QString()), std::nullopt);

    // Only the exact lower-case prefix "base64:" starts decoding. If the rest does not decode, the
    // whole text comes back with its prefix, and a plain title keeps its outer spaces.
    EXPECT_EQ(SubscriptionParser::decodeTitle(QStringLiteral("base64:0JzQvtC5IFZQTg==")), QStringLiteral("Мой VPN"));
    EXPECT_EQ(SubscriptionParser::decodeTitle(QStringLiteral("base64:@@@")), QStringLiteral("base64:@@@"));
    EXPECT_EQ(SubscriptionParser::decodeTitle(QStringLiteral("Base64:0JzQvtC5IFZQTg==")),
              QStringLiteral("Base64:0JzQvtC5IFZQTg=="));
    EXPECT_EQ(SubscriptionParser::decodeTitle(QStringLiteral(" plain ")), QStringLiteral(" plain "));
}

} // namespace
