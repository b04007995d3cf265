// Every configuration the builder makes, for every protocol, transport and
// security a share link or provider can name, must be accepted by the real
// engine's own checker after the core's loading step, and must reach the
// engine with the server's settings unchanged.
#include "engine/EngineConfigBuilder.h"
#include "importer/ManualLinks.h"
#include "importer/ShareLinkParser.h"
#include "Prerequisite.h"
#include "EngineCheck.h"

#include <gtest/gtest.h>

#include <QFileInfo>

using namespace tavrine;
using namespace tavrine::EngineConfigBuilder;

namespace {

const QString Engine = test::enginePath();
// The id that server() gives to VLESS and VMess. The links in ImportedLinks spell the same digits
// out again.
const char *Uuid = "b831381d-6324-4d53-ad4f-8cda48b30811";
const char *PublicKey = "Z84J2IelR9ch3k8VtlVhhs5ycBUlXA7wHBWcBrjqnAw";
// 64 hex digits, the 32 bytes of a SHA-256 hash. The gRPC link in ImportedLinks repeats them in
// its pcs parameter and expects Pin among its carried texts, so the two must change together.
const char *Pin = "c1d2e3f4a5b6c7d8e9f0a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6e7f8a9b0c1d2";

// One named change to an Outbound. The transport entries and the security entries set separate
// fields, so one of each can be applied to the same server without overwriting the other. The
// lambdas capture nothing, which is what lets them convert to the plain function pointer.
struct Variant {
    const char *name;
    void (*apply)(Outbound &);
    // Texts the configuration the engine gets must hold: the settings
    // arrived, not merely a configuration the engine accepts.
    std::vector<const char *> carried;
};

// VlessRealityAndVision picks entries from this table by the exact names "raw", "xhttp" and
// "grpc"; a renamed entry would silently drop out of that test. The "raw" entry changes nothing,
// so it also shows what network an untouched Outbound is sent with.
const Variant transports[] = {
    {"raw", [](Outbound &) {}, {R"("network":"tcp")"}},
    {"raw http header",
     [](Outbound &o) {
         // The host is a list of two names with a space after the comma. The carried texts cover
         // the header type and the path, while the host list is only tested by the engine
         // accepting it.
         o.headerType = "http";
         o.host = "a.example, b.example";
         o.path = "/h";
     },
     {R"("type":"http")", R"("/h")"}},
    {"ws",
     [](Outbound &o) {
         o.network = "ws";
         o.path = "/ws";
         o.host = "cdn.example";
     },
     {R"("path":"/ws")", "cdn.example"}},
    {"httpupgrade",
     [](Outbound &o) {
         o.network = "httpupgrade";
         o.path = "/up";
         o.host = "up.example";
     },
     {R"("httpupgradeSettings")", R"("path":"/up")"}},
    {"xhttp",
     [](Outbound &o) {
         o.network = "xhttp";
         o.path = "/x";
         o.mode = "packet-up";
         // The extra settings are themselves JSON text. Finding xPaddingBytes in the result shows
         // that the text was merged in as an object: a copy kept as a string would have its quotes
         // escaped and would not match.
         o.xhttpExtra = R"({"xPaddingBytes":"100-1000","noGRPCHeader":true})";
     },
     {R"("mode":"packet-up")", R"("xPaddingBytes":"100-1000")"}},
    {"grpc",
     [](Outbound &o) {
         o.network = "grpc";
         o.serviceName = "TunService";
         o.authority = "grpc.example";
         // The mode changes form for gRPC: the word "multi" must arrive as the boolean multiMode,
         // whereas XHTTP above keeps its mode as the same word.
         o.mode = "multi";
     },
     {R"("serviceName":"TunService")", R"("authority":"grpc.example")", R"("multiMode":true)"}},
    {"mkcp", [](Outbound &o) { o.network = "kcp"; }, {R"("kcpSettings":{})"}},
    {"mkcp wechat header and seed",
     [](Outbound &o) {
         // Two fields arrive under other names with mKCP: the header type "wechat-video" becomes
         // "header-wechat", and the path holds the seed, which is written as a password.
         o.network = "kcp";
         o.headerType = "wechat-video";
         o.path = "seed";
     },
     {R"("type":"header-wechat")", R"("password":"seed")"}},
    {"mkcp dns header",
     [](Outbound &o) {
         // For the DNS header the host supplies the domain. No path is set, so there is no seed,
         // and "mkcp-original" is expected in place of an entry with a password.
         o.network = "kcp";
         o.headerType = "dns";
         o.host = "dns.example";
     },
     {R"("type":"header-dns")", R"("domain":"dns.example")", R"("type":"mkcp-original")"}},
};

// The rest of the header types a link may name, over mKCP.
const char *kcpHeaders[] = {"none", "srtp", "utp", "dtls", "wireguard"};

// VlessRealityAndVision takes the plain TLS entry as securities[1], so a new entry must not be
// placed before it.
const Variant securities[] = {
    {"none", [](Outbound &) {}, {}},
    {"tls",
     [](Outbound &o) {
         o.security = "tls";
         o.sni = "example.com";
         o.fingerprint = "chrome";
         o.alpn = {"h2", "http/1.1"};
     },
     {R"("fingerprint":"chrome")", R"("alpn":["h2","http/1.1"])", R"("serverName":"example.com")"}},
    {"tls pinned, verified by name",
     [](Outbound &o) {
         // The names to verify stay one comma-joined string on the way to the engine, unlike alpn
         // above, which is written as an array.
         o.security = "tls";
         o.sni = "example.com";
         o.pinnedPeerCertSha256 = Pin;
         o.verifyPeerCertByName = "example.com,www.example.com";
     },
     {Pin, R"("verifyPeerCertByName":"example.com,www.example.com")"}},
    // The core drops the wish to skip checks; the engine refuses the key.
    {"tls insecure",
     [](Outbound &o) {
         // No sni or fingerprint is set, so the expected tlsSettings is exactly empty. Any key
         // written there, allowInsecure included, would break the match.
         o.security = "tls";
         o.allowInsecure = true;
     },
     {R"("tlsSettings":{})"}},
};

// Kept out of the securities table because that table is combined with every protocol and
// transport in the suite, while this entry is applied only to VLESS over selected transports. Its
// carried text spells out the value of PublicKey, so a new key must be changed in both places.
const Variant reality = {"reality",
                         [](Outbound &o) {
                             o.security = "reality";
                             o.sni = "www.example.org";
                             o.fingerprint = "firefox";
                             o.publicKey = PublicKey;
                             o.shortId = "6ba85179e30d4fc2";
                             o.spiderX = "/start";
                         },
                         {R"("publicKey":"Z84J2IelR9ch3k8VtlVhhs5ycBUlXA7wHBWcBrjqnAw")",
                          R"("shortId":"6ba85179e30d4fc2")", R"("spiderX":"/start")", R"("fingerprint":"firefox")"}};

// The plain server that the variants build on. It has no security and keeps the default network
// until an entry is applied, so each test starts from the same known state.
Outbound server(Protocol p)
{
    Outbound o;
    o.protocol = p;
    o.address = "127.0.0.1";
    o.port = 44300;
    // VLESS and VMess identify a user by UUID, which the engine checks; the other protocols here
    // take a free-form password.
    o.credential = p == Protocol::Vless || p == Protocol::Vmess ? Uuid : "secret";
    // "aes-128-gcm" is a valid name both as a Shadowsocks method and as a VMess security, so one
    // value serves the two. The remaining protocols keep the Outbound's default.
    if (p == Protocol::Shadowsocks || p == Protocol::Vmess)
        o.encryption = "aes-128-gcm";
    return o;
}

// The three local inbounds a server is tried with: one provider inbound with a login, one proxy
// inbound without, and one proxy inbound with a login and its last flag set. The two proxy entries
// can share port 10808 because each goes into a configuration of its own. They also share a kind
// number in failure messages.
std::vector<LocalInbound> inbounds()
{
    LocalInbound provider {LocalInbound::ProviderSocks, 41080, "u", "p", false};
    LocalInbound open {LocalInbound::ProxySocks, 10808, "", "", false};
    LocalInbound lan {LocalInbound::ProxySocks, 10808, "tavrine_abc123", "pw", true};
    return {provider, open, lan};
}

// The engine's check of what the core would hand it, and that the
// configuration it got holds every carried text.
void expectAccepted(const QString &config, const std::vector<const char *> &carried, const std::string &what)
{
    // Both this check and the text search below use EXPECT, so a refused configuration still
    // reports which settings were lost. An empty carried list tests acceptance alone.
    const test::EngineVerdict verdict = test::coreCheck(config);
    EXPECT_EQ(verdict.exitCode, 0) << what << "\n" << verdict.output.toStdString() << "\n" << config.toStdString();
    // The search runs on the text after the core's loading step, not on the builder's output. It
    // is a literal match, so carried texts must follow the compact form, with no space after a
    // colon and array items in their written order.
    const QString sent = test::asCoreSends(config).config;
    for (const char *text : carried)
        EXPECT_TRUE(sent.contains(QLatin1String(text))) << what << ": " << text << " missing\n" << sent.toStdString();
}

// A share-link server through every way the builder writes it: each local
// inbound kind, and the standalone configuration.
void expectServerAccepted(const Outbound &o, const std::vector<const char *> &carried, const std::string &what)
{
    // An Outbound set on a Profile is the path for share-link servers; the tests for whole
    // configurations fill engineJson instead.
    Profile profile;
    profile.outbound = o;
    for (const LocalInbound &in : inbounds())
        expectAccepted(withLogs(build(profile, in), "", "", "warning"), carried,
                       what + " kind " + std::to_string(in.kind));
    // The standalone configuration is made from the Outbound directly, with no Profile and no
    // local inbound, so it is checked once and not per inbound. That makes four configurations for
    // each server.
    expectAccepted(standaloneConfig("standalone", o), carried, what + " standalone");
}

std::vector<const char *> joined(std::vector<const char *> a, const std::vector<const char *> &b)
{
    // The first list is taken by value, so the append changes a copy and the shared tables stay as
    // they are for the next combination.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class EngineAccepts : public ::testing::TestWithParam<Protocol> {
protected:
    // Checked before each test body, since without a runnable engine there is no verdict to judge.
    void SetUp() override { TAVRINE_REQUIRE(QFileInfo(Engine).isExecutable(), "the engine " + Engine.toStdString()); }
};

// A separate fixture without a parameter, for tests that choose their own protocols. On the
// parameterized one they would be repeated for each protocol.
class EngineAcceptsWholeConfig : public ::testing::Test {
protected:
    void SetUp() override { TAVRINE_REQUIRE(QFileInfo(Engine).isExecutable(), "the engine " + Engine.toStdString()); }
};

} // namespace

TEST_P(EngineAccepts, EveryTransportAndSecurity)
{
    // Nine transports with four securities give 36 servers, and the five header types below add 5.
    // At four configurations each, that is 164 engine checks for each protocol, so a new table
    // entry adds noticeably to the run time.
    for (const Variant &t : transports) {
        for (const Variant &s : securities) {
            // A fresh server for each pair; a reused one would keep fields of the previous
            // transport, such as its path or header type.
            Outbound o = server(GetParam());
            t.apply(o);
            s.apply(o);
            expectServerAccepted(o, joined(t.carried, s.carried), std::string(t.name) + "/" + s.name);
        }
    }
    for (const char *header : kcpHeaders) {
        Outbound o = server(GetParam());
        o.network = "kcp";
        o.headerType = header;
        expectServerAccepted(o, {}, std::string("mkcp header ") + header);
    }
}

// The generated names become part of the test names, so protocolName must give each protocol a
// distinct name of letters, digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Protocols, EngineAccepts,
                         ::testing::Values(Protocol::Vless, Protocol::Vmess, Protocol::Trojan, Protocol::Shadowsocks),
                         [](const auto &info) { return protocolName(info.param).toStdString(); });

// REALITY over the transports it runs on, with and without Vision, and Vision
// over TLS.
TEST_F(EngineAcceptsWholeConfig, VlessRealityAndVision)
{
    for (const Variant &t : transports) {
        // The names are C strings, so one side is made a std::string to compare the text and not
        // the pointers. The match is on the whole name, which leaves out "raw http header".
        if (t.name != std::string("raw") && t.name != std::string("xhttp") && t.name != std::string("grpc"))
            continue;
        Outbound o = server(Protocol::Vless);
        t.apply(o);
        reality.apply(o);
        expectServerAccepted(o, joined(t.carried, reality.carried), std::string(t.name) + "/reality");
    }
    // No transport is applied here, so Vision runs over the Outbound's default network, first with
    // REALITY and then with the plain TLS entry.
    for (const Variant *s : {&reality, &securities[1]}) {
        Outbound o = server(Protocol::Vless);
        o.flow = "xtls-rprx-vision";
        s->apply(o);
        expectServerAccepted(o, joined(s->carried, {R"("flow":"xtls-rprx-vision")"}),
                             std::string("vision/") + s->name);
    }
}

TEST_F(EngineAcceptsWholeConfig, EveryFingerprintAndCipher)
{
    // Only acceptance is tested for these names: the carried list is empty, so the loop shows that
    // the engine knows each one.
    for (const char *fingerprint : {"chrome", "firefox", "safari", "ios", "android", "edge", "360", "qq", "random",
                                    "randomized"}) {
        Outbound o = server(Protocol::Trojan);
        o.security = "tls";
        o.fingerprint = fingerprint;
        expectServerAccepted(o, {}, std::string("fingerprint ") + fingerprint);
    }
    // The 2022 methods take a base64 key of a fixed size in place of a free password. The first
    // key has 24 characters with two of padding, which makes 16 bytes for AES-128; the other two
    // have 44 with one of padding, which makes the 32 bytes their methods need.
    const struct {
        const char *method;
        const char *password;
    } ciphers[] = {
        {"aes-128-gcm", "secret"},
        {"aes-256-gcm", "secret"},
        {"chacha20-ietf-poly1305", "secret"},
        {"xchacha20-ietf-poly1305", "secret"},
        {"none", "secret"},
        {"2022-blake3-aes-128-gcm", "c3MtcGFzc3dvcmQtMTYhIQ=="},
        {"2022-blake3-aes-256-gcm", "c3MtcGFzc3dvcmQtb2YtdGhpcnR5LXR3by1ieXRlcyE="},
        {"2022-blake3-chacha20-poly1305", "c3MtcGFzc3dvcmQtb2YtdGhpcnR5LXR3by1ieXRlcyE="},
    };
    for (const auto &c : ciphers) {
        Outbound o = server(Protocol::Shadowsocks);
        o.encryption = c.method;
        o.credential = c.password;
        expectServerAccepted(o, {c.method}, std::string("cipher ") + c.method);
    }
    // VMess has its own list of security names, which differs from the Shadowsocks one:
    // "chacha20-poly1305" here has no "ietf" in it.
    for (const char *security : {"auto", "aes-128-gcm", "chacha20-poly1305", "none", "zero"}) {
        Outbound o = server(Protocol::Vmess);
        o.encryption = security;
        expectServerAccepted(o, {}, std::string("vmess ") + security);
    }
}

// Links as a provider sends them, through the importer and the builder.
TEST_F(EngineAcceptsWholeConfig, ImportedLinks)
{
    const struct {
        const char *link;
        std::vector<const char *> carried;
    } links[] = {
        {"vless://b831381d-6324-4d53-ad4f-8cda48b30811@127.0.0.1:443?encryption=none&flow=xtls-rprx-vision"
         "&security=reality&sni=www.example.org&fp=chrome&pbk=Z84J2IelR9ch3k8VtlVhhs5ycBUlXA7wHBWcBrjqnAw"
         "&sid=6ba85179e30d4fc2&spx=%2Fstart&type=tcp#Reality",
         {R"("flow":"xtls-rprx-vision")", R"("shortId":"6ba85179e30d4fc2")"}},
        // The flow as the link names it, not the usual one.
        {"vless://b831381d-6324-4d53-ad4f-8cda48b30811@127.0.0.1:443?encryption=none&flow=xtls-rprx-vision-udp443"
         "&security=tls&sni=v.example&type=tcp#Vision%20UDP443",
         {R"("flow":"xtls-rprx-vision-udp443")"}},
        {"vless://b831381d-6324-4d53-ad4f-8cda48b30811@127.0.0.1:443?encryption=none&security=reality"
         "&sni=www.example.org&fp=chrome&pbk=Z84J2IelR9ch3k8VtlVhhs5ycBUlXA7wHBWcBrjqnAw&type=xhttp&path=%2Fx"
         "&mode=stream-one#XHTTP",
         {R"("mode":"stream-one")"}},
        {"trojan://secret@127.0.0.1:443?security=tls&sni=g.example&type=grpc&serviceName=Tun&mode=multi"
         "&pcs=c1d2e3f4a5b6c7d8e9f0a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6e7f8a9b0c1d2&vcn=g.example#gRPC",
         {R"("multiMode":true)", Pin}},
        {"vless://b831381d-6324-4d53-ad4f-8cda48b30811@127.0.0.1:443?encryption=none&security=tls&sni=h.example"
         "&type=httpupgrade&path=%2Fup&host=h.example&allowInsecure=1#Upgrade",
         {R"("httpupgradeSettings")"}},
        {"ss://MjAyMi1ibGFrZTMtYWVzLTEyOC1nY206YzNNdGNHRnpjM2R2Y21RdE1UWWhJUT09@127.0.0.1:8388#SS2022",
         {"2022-blake3-aes-128-gcm"}},
        {"hysteria2://auth@127.0.0.1:443,5000-6000?sni=hy.example&obfs=salamander&obfs-password=ob"
         "&hop-interval=10&pinSHA256=c1d2e3f4a5b6c7d8e9f0a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6e7f8a9b0c1d2#Hy2",
         {R"("salamander")", R"("udpHop")", R"("ports":"443,5000-6000")"}},
        {"wg://cGhvbnktc2VjcmV0LWtleS1mb3ItdGVzdHMtb25seQ%3D@127.0.0.1:51820"
         "?publickey=cGVlci1wdWJsaWMta2V5LWZvci10ZXN0cy1vbmx5LiE%3D&address=10.7.0.2%2F32&mtu=1280&reserved=1,2,3#WG",
         {R"("protocol":"wireguard")", R"("mtu":1280)"}},
        {"socks://dXNlcjpwYXNz@127.0.0.1:1080#SOCKS", {R"("protocol":"socks")"}},
    };
    for (const auto &l : links) {
        const QString link = QString::fromUtf8(l.link);
        Profile profile;
        // ShareLinkParser is tried first and gives an Outbound. A link it does not read goes to
        // ManualLinks, which gives a whole engine configuration, so the two branches fill
        // different members of the Profile and cover both inputs of build().
        if (const auto parsed = ShareLinkParser::parse(link)) {
            profile.outbound = parsed->second;
        } else {
            const auto imported = ManualLinks::server(link);
            // Stops the test when neither reader takes the link, before the result is
            // dereferenced.
            ASSERT_TRUE(imported) << l.link;
            profile.engineJson = imported->engineJson;
        }
        // There is no standalone check here, because a link read by ManualLinks leaves no Outbound
        // to build one from.
        for (const LocalInbound &in : inbounds())
            expectAccepted(build(profile, in), l.carried, std::string(l.link) + " kind " + std::to_string(in.kind));
    }
}

// The checker really reads the outbound: a user id that is neither a UUID
// nor a short name is refused, so a pass above means the builder's objects
// were understood.
TEST_F(EngineAcceptsWholeConfig, CheckerRefusesABrokenOutbound)
{
    Outbound o = server(Protocol::Vmess);
    // At 41 characters the id is too long to be taken as a short name, which the engine would turn
    // into a UUID by itself.
    o.credential = "this-is-not-a-uuid-and-longer-than-thirty";
    Profile profile;
    profile.outbound = o;
    // One inbound is enough, since the fault lies in the outbound, which is the same for each of
    // them.
    const test::EngineVerdict verdict = test::coreCheck(build(profile, inbounds().front()));
    // The exit code must be positive and the output must name the UUID. Together they keep a
    // refusal for some unrelated reason from passing as proof.
    EXPECT_GT(verdict.exitCode, 0);
    EXPECT_TRUE(verdict.output.contains(QLatin1String("invalid UUID"))) << verdict.output.toStdString();
}

TEST_F(EngineAcceptsWholeConfig, AdaptedSocksHttpBalancerAndObservatory)
{
    // A configuration whose parts refer to each other by tag. The selector "s-" is a prefix that
    // matches "s-1" and "s-2", the balancer falls back to "direct", one rule names both inbound
    // tags, and userLevel 1 has its entry in policy. A part lost or renamed on the way can leave
    // such a reference dangling.
    const QString engineJson = R"({
        "remarks":"chain",
        "log":{"loglevel":"info"},
        "inbounds":[{"tag":"in-socks","port":1080,"listen":"127.0.0.1","protocol":"socks","settings":{"udp":true,"userLevel":1}},
                    {"tag":"in-http","port":1081,"listen":"127.0.0.1","protocol":"http"}],
        "outbounds":[{"tag":"s-1","protocol":"socks","settings":{"servers":[{"address":"127.0.0.1","port":2080,
                          "users":[{"user":"u","pass":"p"}]}]}},
                     {"tag":"s-2","protocol":"http","settings":{"servers":[{"address":"127.0.0.1","port":2081}]}},
                     {"tag":"direct","protocol":"freedom"}],
        "routing":{"domainStrategy":"IPIfNonMatch",
                   "balancers":[{"tag":"bal","selector":["s-"],"strategy":{"type":"leastPing"},"fallbackTag":"direct"}],
                   "rules":[{"type":"field","inboundTag":["in-socks","in-http"],"balancerTag":"bal"},
                            {"type":"field","ip":["10.0.0.0/8"],"outboundTag":"direct"}]},
        "observatory":{"subjectSelector":["s-"],"probeUrl":"http://127.0.0.1:9/","probeInterval":"10s"},
        "burstObservatory":{"subjectSelector":["s-"],"pingConfig":{"destination":"http://127.0.0.1:9/","interval":"10s"}},
        "policy":{"levels":{"1":{"handshake":4}}}
    })";
    Profile profile;
    profile.engineJson = engineJson;
    // The carried texts name the balancer, its strategy and both observatories, so a configuration
    // that was accepted only because these were dropped still fails.
    for (const LocalInbound &in : inbounds())
        expectAccepted(withLogs(build(profile, in), "", "", "info"),
                       {R"("balancerTag":"bal")", R"("leastPing")", R"("observatory")", R"("burstObservatory")"},
                       "kind " + std::to_string(in.kind));
}

// The check judges what the core hands the engine, not the program's text:
// the engine alone refuses the wish to skip certificate checks, which the
// core drops, and both run the raw transport by its new name.
TEST_F(EngineAcceptsWholeConfig, TheCheckJudgesWhatTheCoreSends)
{
    // The rows cover three outcomes: both accept, only the core's path accepts, and both refuse.
    // The last one shows that the core's loading step does not hide a real error.
    const struct {
        const char *name;
        const char *stream;
        bool engineAloneAccepts;
        bool coreAccepts;
    } cases[] = {
        {"raw transport", R"({"network":"raw","rawSettings":{}})", true, true},
        {"allowInsecure", R"({"security":"tls","tlsSettings":{"serverName":"a.example","allowInsecure":true}})", false,
         true},
        {"REALITY without a key", R"({"network":"tcp","security":"reality","realitySettings":{"serverName":"a.example"}})",
         false, false},
    };
    for (const auto &c : cases) {
        // Everything but the stream settings is fixed and complete, so a difference between the
        // verdicts comes from the text put in for %1.
        const QString config = QStringLiteral(R"({
            "inbounds":[{"tag":"in","port":10808,"listen":"127.0.0.1","protocol":"socks","settings":{}}],
            "outbounds":[{"tag":"proxy","protocol":"vless","streamSettings":%1,
                "settings":{"vnext":[{"address":"127.0.0.1","port":443,
                    "users":[{"id":"b831381d-6324-4d53-ad4f-8cda48b30811","encryption":"none"}]}]}}]
        })")
                                   .arg(QLatin1String(c.stream));
        // engineTest gets the text as it stands, while coreCheck below puts it through the core's
        // loading step first. Comparing the two results is the point of the test.
        EXPECT_EQ(test::engineTest(config).exitCode == 0, c.engineAloneAccepts) << c.name;
        const test::EngineVerdict verdict = test::coreCheck(config);
        EXPECT_EQ(verdict.exitCode == 0, c.coreAccepts) << c.name << "\n" << verdict.output.toStdString();
    }
}
