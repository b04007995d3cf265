/*
 * Checks share links by encoding proxy settings and comparing the result in three ways: read back
 * through the parser, as whole link strings, and as the JSON inside a VMess link. The round trip
 * runs over a table whose rows pair an input with the name and settings expected back, so what a
 * protocol's link form drops or rewrites is spelled out per row. Such rows cannot tell apart two
 * spellings that the parser reads alike, so the other tests compare exact text.
 */
#include "importer/ShareLinkEncoder.h"
#include "importer/ShareLinkParser.h"
#include "TestPrinters.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace tavrine;

namespace {

// The same values serve each protocol, so a field missing after a round trip is that protocol's
// loss and not a gap in the input. The credential mixes a space, "+", "~", "/", "*" and a
// non-ASCII letter, and the path holds "?" and "&", because several of these would change a link's
// meaning if written raw.
Outbound fullOutbound(Protocol protocol)
{
    return Outbound {.protocol = protocol,
                     .address = QStringLiteral("srv.example"),
                     .port = 443,
                     .credential = QStringLiteral("c r+e~d/ü*"),
                     .encryption = QStringLiteral("none"),
                     .flow = QStringLiteral("xtls-rprx-vision"),
                     .network = QStringLiteral("ws"),
                     .security = QStringLiteral("tls"),
                     .sni = QStringLiteral("sni.example"),
                     .fingerprint = QStringLiteral("chrome"),
                     .alpn = {QStringLiteral("h2"), QStringLiteral("http/1.1")},
                     .allowInsecure = true,
                     .pinnedPeerCertSha256 = QStringLiteral("AA,BB"),
                     .verifyPeerCertByName = QStringLiteral("v.example"),
                     .publicKey = QStringLiteral("PK"),
                     .shortId = QStringLiteral("0a"),
                     .spiderX = QStringLiteral("/x"),
                     .headerType = QStringLiteral("http"),
                     .host = QStringLiteral("h.example"),
                     .path = QStringLiteral("/p?q=1&r"),
                     .serviceName = QStringLiteral("svc"),
                     .mode = QStringLiteral("packet-up"),
                     .authority = QStringLiteral("auth.example"),
                     .xhttpExtra = QStringLiteral("{\"a\":1}")};
}

struct RoundTrip {
    const char *label;
    QString name;
    Outbound in;
    QString backName; // the name the link reads back as
    Outbound back; // what the parser gives back
};

// Where an expected value starts as a copy of its input, only the fields edited afterwards may
// differ; a field left alone must come back unchanged.
std::vector<RoundTrip> roundTrips()
{
    std::vector<RoundTrip> rows;
    // VLESS keeps every field.
    const Outbound vless = fullOutbound(Protocol::Vless);
    rows.push_back({"vless keeps all", QStringLiteral("Name ü+~"), vless, QStringLiteral("Name ü+~"), vless});

    // Trojan loses its encryption; an empty security reads back as tls.
    Outbound trojan = fullOutbound(Protocol::Trojan);
    trojan.security.clear();
    // Copied after security is cleared, so the changes below are the whole difference between
    // input and result.
    Outbound trojanBack = trojan;
    trojanBack.encryption.clear();
    trojanBack.security = QStringLiteral("tls");
    rows.push_back({"trojan", QStringLiteral("t"), trojan, QStringLiteral("t"), trojanBack});

    // h2 reads back as xhttp, an empty VLESS encryption as none, blank and
    // comma-holding ALPN entries do not survive, certificate lists are
    // normalised, an empty name reads back as host:port.
    Outbound lossy {.protocol = Protocol::Vless,
                    .address = QStringLiteral("2001:db8::2"),
                    .port = 8443,
                    .credential = QStringLiteral("id"),
                    .network = QStringLiteral("h2"),
                    .security = QString(),
                    .alpn = {QStringLiteral("a,b"), QStringLiteral(" ")},
                    .pinnedPeerCertSha256 = QStringLiteral("A~B")};
    Outbound lossyBack = lossy;
    lossyBack.encryption = QStringLiteral("none");
    lossyBack.network = QStringLiteral("xhttp");
    lossyBack.security = QStringLiteral("none");
    // A comma separates ALPN entries in the link, so the single entry "a,b" returns as the two
    // entries "a" and "b", and the blank one vanishes.
    lossyBack.alpn = {QStringLiteral("a"), QStringLiteral("b")};
    lossyBack.pinnedPeerCertSha256 = QStringLiteral("A,B");
    // The fallback name joins the bare address and the port without brackets, so an IPv6 name is
    // for display and cannot be split back reliably.
    rows.push_back({"vless losses", QString(), lossy, QStringLiteral("2001:db8::2:8443"), lossyBack});

    // mKCP carries its path as the seed.
    Outbound kcp {.protocol = Protocol::Vless,
                  .address = QStringLiteral("k"),
                  .port = 1,
                  .credential = QStringLiteral("id"),
                  .encryption = QStringLiteral("none"),
                  .network = QStringLiteral("kcp"),
                  .path = QStringLiteral("seed")};
    // Input and expectation are one object: the row passes only if the encoder's seed parameter
    // lands in path again.
    rows.push_back({"kcp", QStringLiteral("k"), kcp, QStringLiteral("k"), kcp});

    // VMess loses flow, REALITY fields, authority, extra and a non-multi mode.
    const Outbound vmess = fullOutbound(Protocol::Vmess);
    Outbound vmessBack = vmess;
    // The input already says "none"; the row shows that a set value is kept, whereas the empty one
    // in the gRPC row below becomes "auto".
    vmessBack.encryption = QStringLiteral("none");
    vmessBack.flow.clear();
    vmessBack.publicKey.clear();
    vmessBack.shortId.clear();
    vmessBack.spiderX.clear();
    vmessBack.authority.clear();
    vmessBack.xhttpExtra.clear();
    vmessBack.mode.clear();
    // The VMess JSON has one "path" entry, which holds the path for ws, so the service name has no
    // place to go.
    vmessBack.serviceName.clear();
    rows.push_back({"vmess", QStringLiteral("VM"), vmess, QStringLiteral("VM"), vmessBack});

    // VMess gRPC multi: path comes back as the service name, mode as header type too.
    Outbound grpc {.protocol = Protocol::Vmess,
                   .address = QStringLiteral("g"),
                   .port = 443,
                   .credential = QStringLiteral("u"),
                   .encryption = QString(),
                   .network = QStringLiteral("grpc"),
                   .security = QStringLiteral("none"),
                   .headerType = QStringLiteral("none"),
                   .path = QStringLiteral("unused"),
                   .serviceName = QStringLiteral("svc"),
                   .mode = QStringLiteral("multi")};
    Outbound grpcBack = grpc;
    grpcBack.encryption = QStringLiteral("auto");
    // For gRPC the JSON's "type" entry carries the mode, so "multi" replaces the header type
    // "none" on the way back.
    grpcBack.headerType = QStringLiteral("multi");
    grpcBack.path = QStringLiteral("svc");
    rows.push_back({"vmess grpc", QStringLiteral("g"), grpc, QStringLiteral("g"), grpcBack});

    // Shadowsocks keeps method, password (":" included), address, port and name.
    Outbound ss = fullOutbound(Protocol::Shadowsocks);
    ss.encryption = QStringLiteral("2022-blake3-aes-128-gcm");
    // The password itself holds a ":", so the reader must split method from password at the first
    // one.
    ss.credential = QStringLiteral("pa:ss/wo+rd==");
    // Built afresh instead of copied, so the transport, TLS and REALITY values of the input must
    // all return as defaults.
    const Outbound ssBack {.protocol = Protocol::Shadowsocks,
                           .address = ss.address,
                           .port = ss.port,
                           .credential = ss.credential,
                           .encryption = ss.encryption};
    rows.push_back({"shadowsocks", QStringLiteral("S S"), ss, QStringLiteral("S S"), ssBack});
    return rows;
}

TEST(ShareLinkEncoder, RoundTripsWithDocumentedLosses)
{
    for (const RoundTrip &row : roundTrips()) {
        SCOPED_TRACE(row.label);
        const QString link = ShareLinkEncoder::encode(row.name, row.in);
        SCOPED_TRACE(link.toStdString());
        const auto parsed = ShareLinkParser::parse(link);
        // A refused link ends the test here, before the result is dereferenced, and later rows are
        // not run.
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->first, row.backName);
        EXPECT_EQ(parsed->second, row.back);
    }
}

// Pins parameter order, escaping and the closing "#", which is written even when the name is
// empty.
TEST(ShareLinkEncoder, ExactForms)
{
    const Outbound minimal {
        .protocol = Protocol::Vless, .address = QStringLiteral("h"), .port = 443, .credential = QStringLiteral("id")};
    EXPECT_EQ(ShareLinkEncoder::encode(QString(), minimal),
              QStringLiteral("vless://id@h:443?encryption=none&type=tcp&security=none#"));

    Outbound trojan = minimal;
    trojan.protocol = Protocol::Trojan;
    // Must not show up in the link: the Trojan form has no encryption parameter.
    trojan.encryption = QStringLiteral("x");
    // The encoder has to add brackets, or the colons of the address would run into the one before
    // the port.
    trojan.address = QStringLiteral("::1");
    // In the expected link the space becomes %20, "+" %2B, "~" %7E and "/" %2F, while "*" stays as
    // it is.
    trojan.credential = QStringLiteral("a b+c~d/e*f");
    EXPECT_EQ(ShareLinkEncoder::encode(QStringLiteral("é"), trojan),
              QStringLiteral("trojan://a%20b%2Bc%7Ed%2Fe*f@[::1]:443?type=tcp&security=none#%C3%A9"));

    Outbound kcp = minimal;
    kcp.network = QStringLiteral("kcp");
    kcp.path = QStringLiteral("s");
    const QString kcpLink = ShareLinkEncoder::encode(QStringLiteral("k"), kcp);
    EXPECT_TRUE(kcpLink.contains(QLatin1String("&seed=s#")));
    // The value must travel as the seed alone, not under both names.
    EXPECT_FALSE(kcpLink.contains(QLatin1String("path=")));

    Outbound ss {.protocol = Protocol::Shadowsocks,
                 .address = QStringLiteral("s"),
                 .port = 1,
                 .credential = QStringLiteral("p"),
                 .encryption = QStringLiteral("aes-128-gcm")};
    // A transport set on a Shadowsocks outbound leaves no trace: the expected link has no query.
    ss.network = QStringLiteral("ws");
    // "aes-128-gcm:p" is 13 bytes: unpadded base64 would need "=".
    EXPECT_EQ(ShareLinkEncoder::encode(QString(), ss), QStringLiteral("ss://YWVzLTEyOC1nY206cA@s:1#"));
}

TEST(ShareLinkEncoder, VmessJson)
{
    Outbound o {.protocol = Protocol::Vmess,
                .address = QStringLiteral("v"),
                .port = 443,
                .credential = QStringLiteral("u"),
                .network = QStringLiteral("grpc"),
                .security = QStringLiteral("none"),
                .serviceName = QStringLiteral("svc"),
                .mode = QStringLiteral("multi")};
    const QString link = ShareLinkEncoder::encode(QStringLiteral("n"), o);
    ASSERT_TRUE(link.startsWith(QLatin1String("vmess://")));
    const QByteArray json = QByteArray::fromBase64(link.mid(8).toLatin1());
    EXPECT_EQ(json,
              QByteArray(R"({"add":"v","aid":"0","alpn":"","fp":"","host":"","id":"u","net":"grpc","path":"svc",)"
                         R"("port":"443","ps":"n","scy":"auto","sni":"","tls":"","type":"multi","v":"2"})"));
}

} // namespace
