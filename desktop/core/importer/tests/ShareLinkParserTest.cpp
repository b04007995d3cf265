/*
 * Feeds share links to the parser and compares the name and settings it returns, or checks that it
 * returns nothing. A table of whole links covers the accepted forms and their defaults; further
 * tests cover VMess payloads in different JSON spellings, refused links, and ports outside the
 * usual range. The last test covers the scheme check alone, which is looser than parsing in one
 * respect and stricter in another. The VMess payloads are base64 of JSON, held as constants or
 * encoded on the spot so that the JSON stays readable.
 */
#include "importer/ShareLinkParser.h"
#include "TestPrinters.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace tavrine;

namespace {

// Holds the base64 payload alone; the row that uses it adds the scheme in front and a fragment
// behind, to show that the fragment does not override the name inside the payload.
const QString Vm1 = QStringLiteral(
    "eyJ2IjoiMiIsInBzIjoiVk0gd3MiLCJhZGQiOiJ2bS5leGFtcGxlIiwicG9ydCI6IjQ0MyIsImlkIjoidXVpZC0xIiwiYWlkIjoiMCIsInNjeSI6"
    "IiIsIm5ldCI6IndzIiwidHlwZSI6Im5vbmUiLCJob3N0IjoiY2RuLmV4YW1wbGUiLCJwYXRoIjoiL3dzIiwidGxzIjoidGxzIiwic25pIjoic25p"
    "LmV4YW1wbGUiLCJhbHBuIjoiaDIsaHR0cC8xLjEiLCJmcCI6ImNocm9tZSIsImFsbG93SW5zZWN1cmUiOnRydWV9");
// {"ps":"","add":"g.example","port":443,"id":"u2","net":"grpc","type":"multi","path":"svc","tls":"","allowInsecure":1,"pcs":"AA~BB,,CC"}
const QString VmGrpc = QStringLiteral(
    "eyJwcyI6IiIsImFkZCI6ImcuZXhhbXBsZSIsInBvcnQiOjQ0MywiaWQiOiJ1MiIsIm5ldCI6ImdycGMiLCJ0eXBlIjoibXVsdGkiLCJwYXRoIjoi"
    "c3ZjIiwidGxzIjoiIiwiYWxsb3dJbnNlY3VyZSI6MSwicGNzIjoiQUF+QkIsLENDIn0=");
// {"add":"h","port":"443","id":"u","net":"h2","allowInsecure":"true"}
const QString VmH2 =
    QStringLiteral("eyJhZGQiOiJoIiwicG9ydCI6IjQ0MyIsImlkIjoidSIsIm5ldCI6ImgyIiwiYWxsb3dJbnNlY3VyZSI6InRydWUifQ==");

struct Row {
    QString link;
    // Comes from the fragment, or from "ps" for VMess; where that is absent or empty, it is the
    // host and port joined by ":".
    QString name;
    // A field left out of the initialiser keeps its default, so the comparison also notices a
    // value the parser should not have set.
    Outbound outbound;
};

// Fixes the host and port that the Shadowsocks rows share, so one method and password can be
// expected from several spellings of the same link.
Outbound ss(const char *method, const char *password)
{
    return Outbound {.protocol = Protocol::Shadowsocks,
                     .address = QStringLiteral("ss.example"),
                     .port = 8388,
                     .credential = QString::fromUtf8(password),
                     .encryption = QString::fromUtf8(method)};
}

// Each link is parsed once and compared as a whole. The rows also fix how text is decoded: percent
// escapes are resolved, but "+" stays a plus and does not become a space, as in the Trojan
// password "p@ss+w" and the name "T+1". Blanks around the whole link are dropped, as the last row
// shows, while a blank inside an ALPN entry is kept.
TEST(ShareLinkParser, ReadsEachLinkForm)
{
    // The first row shows two list rules side by side. In pcs both "~" and "," separate hashes and
    // empty pieces are dropped, so "AA~BB,,CC" gives "AA,BB,CC". In alpn the text is split at
    // commas without trimming, so "h2,%20http/1.1" gives "h2" and " http/1.1" with its leading
    // space. The allowInsecure rows differ by protocol: "true" does not count in a VLESS query,
    // but the text "true", the number 1 and JSON true all count in a VMess payload.
    const Row rows[] = {
        {QStringLiteral("vless://uuid-1@v.example:443?type=ws&security=tls&sni=s.example&fp=chrome&alpn=h2,%20http/1.1"
                        "&host=cdn.example&path=%2Fws&flow=xtls-rprx-vision&pcs=AA~BB,,CC&vcn=a.example#My%20server"),
         QStringLiteral("My server"),
         Outbound {.protocol = Protocol::Vless,
                   .address = QStringLiteral("v.example"),
                   .port = 443,
                   .credential = QStringLiteral("uuid-1"),
                   .encryption = QStringLiteral("none"),
                   .flow = QStringLiteral("xtls-rprx-vision"),
                   .network = QStringLiteral("ws"),
                   .security = QStringLiteral("tls"),
                   .sni = QStringLiteral("s.example"),
                   .fingerprint = QStringLiteral("chrome"),
                   .alpn = {QStringLiteral("h2"), QStringLiteral(" http/1.1")},
                   .pinnedPeerCertSha256 = QStringLiteral("AA,BB,CC"),
                   .verifyPeerCertByName = QStringLiteral("a.example"),
                   .host = QStringLiteral("cdn.example"),
                   .path = QStringLiteral("/ws")}},
        // REALITY, scheme in capitals, no fragment: named by host and port.
        {QStringLiteral("VLESS://id@r.example:8443?security=reality&pbk=PUB&sid=ab&spx=%2F&type=tcp&encryption="),
         QStringLiteral("r.example:8443"),
         Outbound {.protocol = Protocol::Vless,
                   .address = QStringLiteral("r.example"),
                   .port = 8443,
                   .credential = QStringLiteral("id"),
                   .encryption = QStringLiteral("none"),
                   .security = QStringLiteral("reality"),
                   .publicKey = QStringLiteral("PUB"),
                   .shortId = QStringLiteral("ab"),
                   .spiderX = QStringLiteral("/")}},
        // IPv6 host: the name holds the bare address; "h2" becomes xhttp; allowInsecure=true is not "1".
        {QStringLiteral("vless://id@[2001:db8::1]:443?type=h2&allowInsecure=true&mode=auto&extra=%7B%7D"),
         QStringLiteral("2001:db8::1:443"),
         Outbound {.protocol = Protocol::Vless,
                   .address = QStringLiteral("2001:db8::1"),
                   .port = 443,
                   .credential = QStringLiteral("id"),
                   .encryption = QStringLiteral("none"),
                   .network = QStringLiteral("xhttp"),
                   .mode = QStringLiteral("auto"),
                   .xhttpExtra = QStringLiteral("{}")}},
        // mKCP: the seed is the path when no path is given; an upper-case type stays as written.
        {QStringLiteral("vless://id@k.example:1?type=kcp&seed=s33d&headerType=wechat-video#k"), QStringLiteral("k"),
         Outbound {.protocol = Protocol::Vless,
                   .address = QStringLiteral("k.example"),
                   .port = 1,
                   .credential = QStringLiteral("id"),
                   .encryption = QStringLiteral("none"),
                   .network = QStringLiteral("kcp"),
                   .headerType = QStringLiteral("wechat-video"),
                   .path = QStringLiteral("s33d")}},
        {QStringLiteral("vless://id@k.example:1?type=kcp&seed=s&path=p#k"), QStringLiteral("k"),
         Outbound {.protocol = Protocol::Vless,
                   .address = QStringLiteral("k.example"),
                   .port = 1,
                   .credential = QStringLiteral("id"),
                   .encryption = QStringLiteral("none"),
                   .network = QStringLiteral("kcp"),
                   .path = QStringLiteral("p")}},
        {QStringLiteral("vless://id@k.example:1?type=WS&seed=s#k"), QStringLiteral("k"),
         Outbound {.protocol = Protocol::Vless,
                   .address = QStringLiteral("k.example"),
                   .port = 1,
                   .credential = QStringLiteral("id"),
                   .encryption = QStringLiteral("none"),
                   .network = QStringLiteral("WS")}},
        // gRPC over VLESS with authority.
        {QStringLiteral("vless://id@g.example:443?type=grpc&serviceName=svc&authority=a.example&security=tls#g"),
         QStringLiteral("g"),
         Outbound {.protocol = Protocol::Vless,
                   .address = QStringLiteral("g.example"),
                   .port = 443,
                   .credential = QStringLiteral("id"),
                   .encryption = QStringLiteral("none"),
                   .network = QStringLiteral("grpc"),
                   .security = QStringLiteral("tls"),
                   .serviceName = QStringLiteral("svc"),
                   .authority = QStringLiteral("a.example")}},
        // Trojan: security defaults to tls, "encryption" is not read, "peer" stands in for an empty sni.
        {QStringLiteral("trojan://p%40ss+w@t.example:443?security=&sni=&peer=p.example&insecure=1&encryption=x#T+1"),
         QStringLiteral("T+1"),
         Outbound {.protocol = Protocol::Trojan,
                   .address = QStringLiteral("t.example"),
                   .port = 443,
                   .credential = QStringLiteral("p@ss+w"),
                   .security = QStringLiteral("tls"),
                   .sni = QStringLiteral("p.example"),
                   .allowInsecure = true}},
        // A raw "/" in a Trojan password.
        {QStringLiteral("trojan://pa/ss@t.example:443?sni=a&peer=b#t"), QStringLiteral("t"),
         Outbound {.protocol = Protocol::Trojan,
                   .address = QStringLiteral("t.example"),
                   .port = 443,
                   .credential = QStringLiteral("pa/ss"),
                   .security = QStringLiteral("tls"),
                   .sni = QStringLiteral("a")}},
        // VMess: name from "ps", fragment ignored; "none" header type is empty; JSON true allows insecure.
        {QStringLiteral("vmess://") + Vm1 + QStringLiteral("#ignored"), QStringLiteral("VM ws"),
         Outbound {.protocol = Protocol::Vmess,
                   .address = QStringLiteral("vm.example"),
                   .port = 443,
                   .credential = QStringLiteral("uuid-1"),
                   .encryption = QStringLiteral("auto"),
                   .network = QStringLiteral("ws"),
                   .security = QStringLiteral("tls"),
                   .sni = QStringLiteral("sni.example"),
                   .fingerprint = QStringLiteral("chrome"),
                   .alpn = {QStringLiteral("h2"), QStringLiteral("http/1.1")},
                   .allowInsecure = true,
                   .host = QStringLiteral("cdn.example"),
                   .path = QStringLiteral("/ws")}},
        // VMess gRPC multi: numeric port, number 1 for insecure, path fills the service name too.
        {QStringLiteral("vmess://") + VmGrpc, QStringLiteral("g.example:443"),
         Outbound {.protocol = Protocol::Vmess,
                   .address = QStringLiteral("g.example"),
                   .port = 443,
                   .credential = QStringLiteral("u2"),
                   .encryption = QStringLiteral("auto"),
                   .network = QStringLiteral("grpc"),
                   .allowInsecure = true,
                   .pinnedPeerCertSha256 = QStringLiteral("AA,BB,CC"),
                   .headerType = QStringLiteral("multi"),
                   .path = QStringLiteral("svc"),
                   .serviceName = QStringLiteral("svc"),
                   .mode = QStringLiteral("multi")}},
        {QStringLiteral("vmess://") + VmH2, QStringLiteral("h:443"),
         Outbound {.protocol = Protocol::Vmess,
                   .address = QStringLiteral("h"),
                   .port = 443,
                   .credential = QStringLiteral("u"),
                   .encryption = QStringLiteral("auto"),
                   .network = QStringLiteral("xhttp"),
                   .allowInsecure = true}},
        // Shadowsocks: SIP002 with base64 user part, with plain user part, and whole-base64.
        {QStringLiteral("ss://Y2hhY2hhMjAtaWV0Zi1wb2x5MTMwNTpwQHNzOncwcmQ=@ss.example:8388?plugin=x#SS%201"),
         QStringLiteral("SS 1"), ss("chacha20-ietf-poly1305", "p@ss:w0rd")},
        {QStringLiteral("ss://chacha20-ietf-poly1305:p%40ss:w0rd@ss.example:8388#SS%201"), QStringLiteral("SS 1"),
         ss("chacha20-ietf-poly1305", "p@ss:w0rd")},
        {QStringLiteral("ss://Y2hhY2hhMjAtaWV0Zi1wb2x5MTMwNTpwQHNzOncwcmRAc3MuZXhhbXBsZTo4Mzg4#SS%201"),
         QStringLiteral("SS 1"), ss("chacha20-ietf-poly1305", "p@ss:w0rd")},
        // A standard-base64 user part that holds "/".
        {QStringLiteral("ss://YWVzLTEyOC1nY206cGE/c3M=@ss.example:8388"), QStringLiteral("ss.example:8388"),
         ss("aes-128-gcm", "pa?ss")},
        // A user part that decodes without ":" is all method.
        {QStringLiteral("ss://YWVzLTI1Ni1nY20=@ss.example:8388#m"), QStringLiteral("m"), ss("aes-256-gcm", "")},
        {QStringLiteral("  trojan://x@t.example:443  "), QStringLiteral("t.example:443"),
         Outbound {.protocol = Protocol::Trojan,
                   .address = QStringLiteral("t.example"),
                   .port = 443,
                   .credential = QStringLiteral("x"),
                   .security = QStringLiteral("tls")}},
    };
    // The link is put in the failure message because the rows have no label of their own.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.link.toStdString());
        const auto parsed = ShareLinkParser::parse(row.link);
        // Stops the whole test at the first refused link, since the lines below dereference the
        // result.
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->first, row.name);
        EXPECT_EQ(parsed->second, row.outbound);
    }
}

TEST(ShareLinkParser, VmessPayloadsReadAlikeWhetherFlatOrNot)
{
    // Each pair: a flat payload, and one that only a document reader reads
    // (fractions, "\\u" escapes, nested members, signs).
    const struct {
        const char *flat;
        const char *document;
    } pairs[] = {
        {R"({"add":"h","port":443,"id":"u","ps":"N"})",
         R"({"add":"h","port":443.0,"id":"u","ps":"\u004e","extra":{"x":[1]}})"},
        {R"({"add":"h","port":"8443","id":"u","path":"\/ws","aid":0})",
         R"({"add":"h","port":"8443","id":"u","path":"\u002fws","aid":-0})"},
        {R"({"add":"h","port":1,"port":443,"id":"u","allowInsecure":true})",
         R"({"add":"h","port":1,"port":4.43e2,"id":"u","allowInsecure":true})"},
    };
    // Encodes at run time so the table can show plain JSON. Base64 output is ASCII, so reading it
    // as Latin-1 loses nothing.
    const auto link = [](const char *payload) {
        return QStringLiteral("vmess://") + QString::fromLatin1(QByteArray(payload).toBase64());
    };
    for (const auto &pair : pairs) {
        SCOPED_TRACE(pair.flat);
        const auto flat = ShareLinkParser::parse(link(pair.flat));
        const auto document = ShareLinkParser::parse(link(pair.document));
        // Both results are checked before either is dereferenced; otherwise two refusals could not
        // be told from two equal readings.
        ASSERT_TRUE(flat);
        ASSERT_TRUE(document);
        EXPECT_EQ(flat->first, document->first);
        EXPECT_EQ(flat->second, document->second);
    }
    // The loop proves only that the two spellings agree. This pins which duplicate key wins: of
    // "port":1 and "port":443 the later one counts. The index refers to the third pair, so it must
    // follow if the table is reordered, and the result is used unchecked because the loop has
    // already asserted that this payload parses.
    const auto twice = ShareLinkParser::parse(link(pairs[2].flat));
    EXPECT_EQ(twice->second.port, 443);
}

// Covers the mark at the start of two values and of one key. If the key were matched byte for
// byte, "sni" would not be found and the field would stay empty.
TEST(ShareLinkParser, VmessPayloadStringsReadAsTheDocumentReaderReadsThem)
{
    // The document reader drops a U+FEFF that opens a string, key or value;
    // a payload that is otherwise flat must read the same.
    const QByteArray payload = QStringLiteral("{\"add\":\"\uFEFFh.example\",\"port\":443,\"id\":\"u\","
                                              "\"ps\":\"\uFEFFName\",\"\uFEFFsni\":\"s.example\"}")
                                   .toUtf8();
    // Expected values are taken from Qt's own JSON reader and not written as literals, so the test
    // demands agreement with the Qt in use, whatever that does with the mark.
    const QJsonObject document = QJsonDocument::fromJson(payload).object();
    const auto parsed = ShareLinkParser::parse(QStringLiteral("vmess://") + QString::fromLatin1(payload.toBase64()));
    ASSERT_TRUE(parsed);
    // The name goes through the same rule as the address: it is "ps" as the document reader gives
    // it, not the raw string with the mark in front.
    EXPECT_EQ(parsed->first, document.value(QLatin1StringView("ps")).toString());
    EXPECT_EQ(parsed->second.address, document.value(QLatin1StringView("add")).toString());
    EXPECT_EQ(parsed->second.sni, document.value(QLatin1StringView("sni")).toString());
}

// A refusal is an empty result, so callers must test it before use. The list covers failures at
// each stage: the scheme, the host and port, the base64 and the JSON inside it.
TEST(ShareLinkParser, RefusesUnreadableLinks)
{
    // The first three fail on the address: no port, an unclosed IPv6 bracket, no host. The next
    // two have a scheme the parser does not read. A VMess payload must be a JSON object, so an
    // array is refused, and its port must be whole: 443.5 fails here although 443.0 is accepted
    // above. The last two fail because the Shadowsocks text is neither base64 nor a plain method
    // and password.
    const QString refused[] = {
        QStringLiteral("vless://id@host"),
        QStringLiteral("vless://id@[::1:443"),
        QStringLiteral("trojan://p@:443"),
        QStringLiteral("http://example.com:80"),
        QStringLiteral("hysteria2://auth@h:443"),
        QStringLiteral("vmess://not*base64"),
        QStringLiteral("vmess://WzEsMl0="), // [1,2]
        QStringLiteral("vmess://eyJhZGQiOiJoIiwicG9ydCI6NDQzLjUsImlkIjoidSJ9"), // port 443.5
        QStringLiteral("vmess://eyJhZGQiOiJoIiwicG9ydCI6IiIsImlkIjoidSJ9"), // port ""
        QStringLiteral("vmess://eyJhZGQiOiJoIiwiaWQiOiJ1In0="), // no port
        QStringLiteral("ss://%%%@ss.example:8388"),
        QStringLiteral("ss://not-base64!"),
    };
    for (const QString &link : refused) {
        SCOPED_TRACE(link.toStdString());
        // Does not stop at a failure, so one link wrongly accepted does not hide the others.
        EXPECT_FALSE(ShareLinkParser::parse(link));
    }
}

// The parser reports the number it read and does not judge it, so code that connects has to check
// for 1 to 65535 itself.
TEST(ShareLinkParser, KeepsPortsAsWrittenEvenWhenTheyCannotBeDialled)
{
    // One value below zero, one at zero and one above 65535, the largest TCP port.
    for (const int port : {-1, 0, 70000}) {
        const QString p = QString::number(port);
        // The port is filled in before encoding, because the "%1" marker could no longer be found
        // in the base64 text. It stands without quotes, so this also covers negative JSON numbers.
        const QString vmess =
            QString::fromLatin1(QStringLiteral(R"({"add":"h.example","port":%1,"id":"u"})").arg(p).toUtf8().toBase64());
        // One link for each form that reads its port separately: in the second Shadowsocks form
        // and in VMess the port sits inside the base64, in the others it is plain text.
        const QString links[] = {
            QStringLiteral("vless://id@h.example:%1").arg(p),
            QStringLiteral("trojan://pw@h.example:%1").arg(p),
            QStringLiteral("ss://YWVzLTI1Ni1nY206cA==@h.example:%1").arg(p),
            QStringLiteral("ss://")
                + QString::fromLatin1(QStringLiteral("aes-256-gcm:p@h.example:%1").arg(p).toUtf8().toBase64()),
            QStringLiteral("vmess://") + vmess,
        };
        for (const QString &link : links) {
            SCOPED_TRACE(link.toStdString());
            const auto parsed = ShareLinkParser::parse(link);
            ASSERT_TRUE(parsed);
            EXPECT_EQ(parsed->second.port, port);
            // No link carries a name, so the fallback must show the port as written too, for
            // example "h.example:-1".
            EXPECT_EQ(parsed->first, QStringLiteral("h.example:") + p);
        }
    }
}

// A true answer does not promise that the link can be parsed; it says only that the text starts
// with a known scheme and "://", in upper or lower case.
TEST(ShareLinkParser, IsShareLinkLooksOnlyAtTheScheme)
{
    EXPECT_TRUE(ShareLinkParser::isShareLink(QStringLiteral("VMESS://anything")));
    // Nothing follows the scheme, and it still counts.
    EXPECT_TRUE(ShareLinkParser::isShareLink(QStringLiteral("ss://")));
    EXPECT_FALSE(ShareLinkParser::isShareLink(QStringLiteral("://vless")));
    // A leading blank is enough for a no, though parse() accepts blanks around a link, so
    // untrimmed text has to be trimmed before asking.
    EXPECT_FALSE(ShareLinkParser::isShareLink(QStringLiteral(" vless://id@h:1")));
    EXPECT_FALSE(ShareLinkParser::isShareLink(QStringLiteral("socks://h:1")));
    // The scheme's name alone is not enough without "://".
    EXPECT_FALSE(ShareLinkParser::isShareLink(QStringLiteral("vless")));
}

} // namespace
