#include "importer/ManualLinks.h"
#include "TestPrinters.h"

#include "JsonFixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace tavrine;

using tavrine::test::compact;
using tavrine::test::obj;

namespace {

QJsonObject proxyOf(const QJsonObject &config)
{
    return config.value(QLatin1String("outbounds")).toArray().first().toObject();
}

std::optional<QJsonObject> parse(const char *link)
{
    return ManualLinks::parse(QString::fromUtf8(link));
}

TEST(ManualLinks, HysteriaEnvelope)
{
    const auto config = parse(" HY2://pa%3Ass+w@h.example:443,5000-6000/?SNI=&peer=p.example&alpn=h3,%20h2"
                              "&insecure=true&allowInsecure=1&pinSHA256=AB:cd:EF&obfs=salamander&obfs-password=%20ob%20"
                              "&hop-interval=10s&fp=chrome#%20Fast%20 ");
    ASSERT_TRUE(config);
    EXPECT_EQ(*config, obj(R"({
      "remarks": "Fast",
      "outbounds": [
        {"tag": "proxy", "protocol": "hysteria",
         "settings": {"version": 2, "address": "h.example", "port": 443},
         "streamSettings": {
           "network": "hysteria", "security": "tls",
           "tlsSettings": {"serverName": "p.example", "fingerprint": "chrome", "alpn": ["h3", "h2"],
                           "allowInsecure": true, "pinnedPeerCertSha256": "abcdef"},
           "hysteriaSettings": {"version": 2, "auth": "pa:ss+w"},
           "finalmask": {"udp": [{"type": "salamander", "settings": {"password": "ob"}}],
                         "quicParams": {"udpHop": {"ports": "443,5000-6000", "interval": "10"}}}}},
        {"tag": "direct", "protocol": "freedom"},
        {"tag": "block", "protocol": "blackhole"}
      ]})"))
        << compact(*config).toStdString();
}

TEST(ManualLinks, HysteriaEdgeCases)
{
    const struct {
        const char *link;
        int port; // 0: refused
        const char *remarks = "";
        const char *hops = ""; // "" : no hopping mask
        const char *interval = "30";
    } cases[] = {
        {"hysteria2://a@h.example", 443, "h.example:443"},
        {"hysteria2://a@h.example:", 443, "h.example:443"},
        {"hysteria2://a@2001:db8::1", 443, "2001:db8::1:443"},
        {"hysteria2://a@[2001:db8::1]:8443#%20%20", 8443, "2001:db8::1:8443"},
        {"hysteria2://a@h:5000-6000", 5000, "h:5000", "5000-6000"},
        {"hysteria2://a@h:443?mport=5000%20-%206000&hop-interval=s", 443, "h:443", "5000-6000"},
        {"hysteria2://a@h:443,7000?mport=9000&hop-interval=15", 443, "h:443", "9000", "15"},
        {"hysteria2://a@h:0", 0},
        {"hysteria2://a@h:70000", 0},
        {"hysteria2://a@h:x", 0},
        {"hysteria2://a@ :443", 0},
        {"hysteria2://h:443", 0},
        {"hysteria2://%20%20@h:443", 0},
        {"hysteria2://a@h:443?obfs=Salamander&obfs-password=x", 0},
        {"hysteria2://a@h:443?obfs=salamander", 443, "h:443"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.link);
        const auto config = parse(c.link);
        ASSERT_EQ(config.has_value(), c.port != 0);
        if (!config)
            continue;
        const QJsonObject proxy = proxyOf(*config);
        EXPECT_EQ(config->value(QLatin1String("remarks")).toString(), QString::fromUtf8(c.remarks));
        EXPECT_EQ(proxy[QLatin1String("settings")][QLatin1String("port")].toInt(), c.port);
        const QJsonObject stream = proxy.value(QLatin1String("streamSettings")).toObject();
        const QJsonObject finalMask = stream[QLatin1String("finalmask")].toObject();
        if (*c.hops) {
            EXPECT_FALSE(finalMask.contains(QLatin1String("udp")));
            const QJsonObject hop = finalMask[QLatin1String("quicParams")][QLatin1String("udpHop")].toObject();
            EXPECT_EQ(hop[QLatin1String("ports")].toString(), QString::fromUtf8(c.hops));
            EXPECT_EQ(hop[QLatin1String("interval")].toString(), QString::fromUtf8(c.interval));
        } else {
            EXPECT_FALSE(stream.contains(QLatin1String("finalmask")));
        }
        // Defaults: ALPN h3, no insecure key, no server name.
        const QJsonObject tls = stream.value(QLatin1String("tlsSettings")).toObject();
        EXPECT_EQ(tls.value(QLatin1String("alpn")).toArray(), QJsonArray {QStringLiteral("h3")});
        EXPECT_FALSE(tls.contains(QLatin1String("allowInsecure")));
        EXPECT_FALSE(tls.contains(QLatin1String("serverName")));
    }
}

TEST(ManualLinks, SocksForms)
{
    const char *expected = R"({"remarks":"S","outbounds":[
        {"tag":"proxy","protocol":"socks",
         "settings":{"servers":[{"address":"s.example","port":1080,"users":[{"user":"user","pass":"pa ss"}]}]},
         "streamSettings":{"network":"tcp","security":"none"}},
        {"tag":"direct","protocol":"freedom"},{"tag":"block","protocol":"blackhole"}]})";
    const char *same[] = {
        "socks://user:pa%20ss@s.example:1080#S",
        "socks5://dXNlcjpwYSBzcw==@s.example:1080/#S",
        "SOCKS://dXNlcjpwYSBzcw@s.example:1080?ignored=1#S",
    };
    for (const char *link : same) {
        SCOPED_TRACE(link);
        const auto config = parse(link);
        ASSERT_TRUE(config);
        EXPECT_EQ(*config, obj(expected)) << compact(*config).toStdString();
    }

    // The whole-base64 body with the name in clear.
    const auto whole = parse("socks://dXNlcjpwYXNzQHMuZXhhbXBsZToxMDgw#S");
    ASSERT_TRUE(whole);
    EXPECT_EQ(
        compact(proxyOf(*whole)[QLatin1String("settings")].toObject()),
        QStringLiteral(R"({"servers":[{"address":"s.example","port":1080,"users":[{"pass":"pass","user":"user"}]}]})"));
    EXPECT_EQ(whole->value(QLatin1String("remarks")).toString(), QStringLiteral("S"));

    const struct {
        const char *link;
        const char *servers; // nullptr: refused
    } cases[] = {
        {"socks://s.example:1080", R"([{"address":"s.example","port":1080}])"},
        {"socks://bob@s.example:1080", R"([{"address":"s.example","port":1080,"users":[{"pass":"","user":"bob"}]}])"},
        {"socks://:secret@s.example:1080", R"([{"address":"s.example","port":1080}])"},
        {"socks://[::1]:1080", R"([{"address":"::1","port":1080}])"},
        {"socks://dXNlcjpwYXNzQHMuZXhhbXBsZToxMDgwP3g=?a=1", nullptr},
        {"socks://s.example", nullptr},
        {"socks://s.example:0", nullptr},
        {"socks://s.example:65536", nullptr},
        {"socks://u:p@:1080", nullptr},
        {"socks://!!!", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.link);
        const auto config = parse(c.link);
        ASSERT_EQ(config.has_value(), c.servers != nullptr);
        if (config) {
            EXPECT_EQ(compact(proxyOf(*config)[QLatin1String("settings")][QLatin1String("servers")].toArray()),
                      QString::fromUtf8(c.servers));
        }
    }
}

TEST(ManualLinks, WireGuard)
{
    const auto full =
        parse("wireguard://PRIV%2Bkey=@[2001:db8::1]:51820?PublicKey=PUB+k=&psk=PSK&allowedips=10.0.0.0/8,%20"
              "192.168.0.0/16&address=10.7.0.2/32&reserved=1,%202,3&mtu=1280#WG");
    ASSERT_TRUE(full);
    EXPECT_EQ(*full, obj(R"({"remarks":"WG","outbounds":[
        {"tag":"proxy","protocol":"wireguard","settings":{
           "secretKey":"PRIV+key=","address":["10.7.0.2/32"],"mtu":1280,"reserved":[1,2,3],
           "peers":[{"publicKey":"PUB+k=","preSharedKey":"PSK","endpoint":"[2001:db8::1]:51820",
                     "allowedIPs":["10.0.0.0/8","192.168.0.0/16"]}]}},
        {"tag":"direct","protocol":"freedom"},{"tag":"block","protocol":"blackhole"}]})"))
        << compact(*full).toStdString();

    const char *defaults = R"({"address":["10.0.0.2/32"],"mtu":1420,"peers":[{"allowedIPs":["0.0.0.0/0","::/0"],)"
                           R"("endpoint":"wg.example:51820","publicKey":"PUB"}],"secretKey":"K+1"})";
    const struct {
        const char *link;
        const char *settings; // nullptr: refused
    } cases[] = {
        {"wg://K+1@wg.example:51820?pbk=PUB", defaults},
        {"wg://wg.example:51820?privatekey=K%2B1&public_key=PUB&mtu=", defaults},
        {"wg://K+1@wg.example:51820?secretkey=OTHER&peerpublickey=PUB", defaults},
        {"wg://K+1@wg.example:51820?pbk=PUB&reserved=AQID",
         R"({"address":["10.0.0.2/32"],"mtu":1420,"peers":[{"allowedIPs":["0.0.0.0/0","::/0"],)"
         R"("endpoint":"wg.example:51820","publicKey":"PUB"}],"reserved":[1,2,3],"secretKey":"K+1"})"},
        {"wg://K+1@wg.example:51820?pbk=PUB&reserved=1,,3", defaults},
        {"wg://K+1@wg.example:51820?pbk=PUB&reserved=no%20way", defaults},
        {"wg://K+1@wg.example:51820?pbk=PUB&reserved=1,256,3", nullptr},
        {"wg://K+1@wg.example:51820?pbk=PUB&mtu=big", nullptr},
        {"wg://K+1@wg.example:51820", nullptr},
        {"wg://wg.example:51820?pbk=PUB", nullptr},
        {"wg://K+1@wg.example?pbk=PUB", nullptr},
        {"wg://K+1@ :51820?pbk=PUB", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.link);
        const auto config = parse(c.link);
        ASSERT_EQ(config.has_value(), c.settings != nullptr);
        if (config) {
            EXPECT_EQ(compact(proxyOf(*config)[QLatin1String("settings")].toObject()), QString::fromUtf8(c.settings));
        }
    }
}

// Each reserved piece is a byte: a number outside 0..255, negative ones
// included, refuses the link as soon as it is read; a piece that is no
// number first sends the whole text to base64, where a "," gives no bytes.
TEST(ManualLinks, WireGuardReservedBytesAreEach0To255)
{
    const struct {
        const char *value;
        const char *reserved; // nullptr: refused; "": none written
    } cases[] = {
        {"0,255", "[0,255]"},
        {"-1", nullptr},
        {"1,-1,3", nullptr},
        {"-255", nullptr},
        {"256", nullptr},
        {"-1,x", nullptr},
        {"1,x,-1", ""},
    };
    for (const auto &c : cases) {
        const std::string link = std::string("wg://K+1@wg.example:51820?pbk=PUB&reserved=") + c.value;
        SCOPED_TRACE(link);
        const auto config = parse(link.c_str());
        ASSERT_EQ(config.has_value(), c.reserved != nullptr);
        if (!config)
            continue;
        const QJsonObject settings = proxyOf(*config)[QLatin1String("settings")].toObject();
        if (*c.reserved == 0)
            EXPECT_FALSE(settings.contains(QLatin1String("reserved"))) << compact(settings).toStdString();
        else
            EXPECT_EQ(compact(settings[QLatin1String("reserved")].toArray()), QString::fromUtf8(c.reserved));
    }
}

TEST(ManualLinks, Dispatch)
{
    for (const char *link : {"hysteria2://a@h:1", "Hy2://a@h:1", "socks://h:1", "SOCKS5://h:1",
                             " wireguard://k@h:1?pbk=p ", "WG://k@h:1?pbk=p"}) {
        SCOPED_TRACE(link);
        EXPECT_TRUE(ManualLinks::isLink(QString::fromUtf8(link)));
        EXPECT_TRUE(parse(link));
    }
    for (const char *link : {"vless://id@h:1", "hysteria://a@h:1", "socks", "h:1", ""}) {
        SCOPED_TRACE(link);
        EXPECT_FALSE(ManualLinks::isLink(QString::fromUtf8(link)));
        EXPECT_FALSE(parse(link));
    }
}

} // namespace
