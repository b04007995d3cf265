/*
 * Runs whole forms through ManualServer::fromMap and toConfig and checks the result from three
 * sides. Golden files pin the full text for a set of forms, a table of broken forms pins which
 * problem is reported, and a table of paths pins single values in the output. The tables vary a
 * few shared base forms, so a row shows only the fields that matter to it. Each row also has a
 * label that is printed when its check fails.
 */
#include "ConfigTestSupport.h"
#include "TestSupport.h"

#include "engine/ConfigJson.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

using tavrine::ManualServer;
using namespace tavrine::test;

namespace {

// Any JSON value as compact text: written as the only element of an array,
// then unwrapped.
QString compact(const QJsonValue &value)
{
    // A JSON document can hold only an array or an object at its top, so a bare value needs the
    // wrapping: 443 becomes "[443]", and cutting one character from each end leaves "443". An
    // undefined value has no JSON text, so callers must sort that case out first.
    const QString wrapped = QString::fromUtf8(QJsonDocument(QJsonArray {value}).toJson(QJsonDocument::Compact));
    return wrapped.mid(1, wrapped.size() - 2);
}

} // namespace

// Each golden file was checked by hand against the form behind it; the
// output must match it byte for byte. TAVRINE_UPDATE_GOLDEN=1 rewrites them.
TEST(ManualConfig, GoldenConfigurations)
{
    // Only the number 1 switches this on; an unset variable or other text reads as 0 and leaves
    // the files alone.
    const bool update = qEnvironmentVariableIntValue("TAVRINE_UPDATE_GOLDEN") == 1;
    for (const GoldenForm &golden : goldenForms()) {
        // Starts at a value other than None, so a conversion that never sets it fails too.
        ManualServer::Problem problem = ManualServer::Json;
        const QString text = ManualServer::fromMap(golden.form).toConfig(&problem);
        EXPECT_EQ(problem, ManualServer::None) << golden.file;
        // Written before the file is read back, so in an update run the comparison below holds
        // whatever the output is. Only the problem check still judges the form, and the new files
        // have to be checked by hand.
        if (update)
            writeFile(goldenPath(golden.file), text.toUtf8() + '\n');
        // Trimming drops the final line break that the update adds. The produced text is not
        // trimmed, so a line break at its own end would fail the comparison.
        const QByteArray expected = readFile(goldenPath(golden.file)).trimmed();
        EXPECT_EQ(text.toUtf8(), expected) << golden.file;
    }
}

// Many rows break two or more fields at once. The expected problem then shows which check runs
// first, so reordering checks in the conversion makes such rows fail even though each check still
// works alone.
TEST(ManualConfig, FirstProblemOfABrokenForm)
{
    // Holds two faults: kcpMtu gives Number and finalMask gives Json. Alone on a VLESS form it
    // reports Number, because the transport is read before the mask. With a blank secret, or with
    // REALITY and no public key, Required comes first. On a WireGuard form nothing is reported, as
    // the stream fields are not read.
    const QVariantMap badStream = {{"network", "kcp"}, {"kcpMtu", "big"}, {"finalMask", "[]"}};
    struct Case {
        const char *what;
        QVariantMap form;
        ManualServer::Problem problem;
    };
    // Some values are picked to catch one particular slip. Port 4294967739 is 2^32 + 443, so a
    // parser that wraps at 32 bits would take it for 443. "port 0" also has an empty secret, which
    // shows that the port is checked before the protocol's own field. "1,256" goes one past the
    // largest byte in its second entry. The Hysteria idle rows sit on both sides of 2 and 600, and
    // "hysteria idle 1" adds a bad mask to show that the timeout is reported first.
    const Case cases[] = {
        // custom reads only its JSON
        {"custom empty", {{"protocol", "custom"}}, ManualServer::Json},
        {"custom array", {{"protocol", "custom"}, {"customJson", "[{}]"}}, ManualServer::Json},
        {"custom not json", {{"protocol", "custom"}, {"customJson", "proxy"}}, ManualServer::Json},
        {"custom ignores address and port",
         {{"protocol", "custom"}, {"customJson", "{}"}, {"address", ""}, {"port", "0"}},
         ManualServer::None},
        // address, then port
        {"address before port", with(vlessForm(), {{"address", "  "}, {"port", "0"}}), ManualServer::Address},
        {"port 0", with(vlessForm(), {{"port", "0"}, {"secret", ""}}), ManualServer::Port},
        {"port 65536", with(vlessForm(), {{"port", "65536"}}), ManualServer::Port},
        {"port with letters", with(vlessForm(), {{"port", "44a"}}), ManualServer::Port},
        {"port empty", with(vlessForm(), {{"port", ""}}), ManualServer::Port},
        {"port beyond 32 bits", with(vlessForm(), {{"port", "4294967739"}}), ManualServer::Port},
        {"port with blanks", with(vlessForm(), {{"port", " 443 "}}), ManualServer::None},
        {"port 65535", with(vlessForm(), {{"port", "65535"}}), ManualServer::None},
        {"hysteria address", with(hysteriaForm(), {{"address", ""}, {"secret", ""}}), ManualServer::Address},
        // the protocol's own field before the stream
        {"vless secret", with(with(vlessForm(), badStream), {{"secret", " "}}), ManualServer::Required},
        {"vmess secret", with(with(vlessForm(), badStream), {{"protocol", "vmess"}, {"secret", ""}}),
         ManualServer::Required},
        {"trojan secret", with(vlessForm(), {{"protocol", "trojan"}, {"secret", ""}}), ManualServer::Required},
        {"shadowsocks secret", with(vlessForm(), {{"protocol", "shadowsocks"}, {"secret", ""}}),
         ManualServer::Required},
        {"socks needs no secret", with(vlessForm(), {{"protocol", "socks"}, {"secret", ""}}), ManualServer::None},
        {"unknown protocol", with(vlessForm(), {{"protocol", "http"}, {"secret", ""}}), ManualServer::None},
        // wireguard: keys, mtu, reserved; its stream fields are never read
        {"wireguard keys", with(wireguardForm(), {{"peerPublicKey", " "}, {"wgMtu", "x"}}),
         ManualServer::WireGuardKeys},
        {"wireguard secret key", with(wireguardForm(), {{"secretKey", ""}}), ManualServer::WireGuardKeys},
        {"wireguard mtu", with(wireguardForm(), {{"wgMtu", "1420.5"}, {"reserved", "300"}}), ManualServer::Number},
        {"wireguard reserved 256", with(wireguardForm(), {{"reserved", "1,256"}}), ManualServer::Number},
        {"wireguard reserved negative", with(wireguardForm(), {{"reserved", "-1"}}), ManualServer::Number},
        {"wireguard reserved text", with(wireguardForm(), {{"reserved", "a,b"}}), ManualServer::Number},
        {"wireguard stream ignored", with(wireguardForm(), badStream), ManualServer::None},
        // stream: reality key, transport, final mask
        {"reality key before transport", with(with(vlessForm(), badStream), {{"security", "reality"}}),
         ManualServer::Required},
        {"kcp number before mask", with(vlessForm(), badStream), ManualServer::Number},
        {"kcp later number", with(vlessForm(), {{"network", "kcp"}, {"kcpMaxSendingWindow", "1e6"}}),
         ManualServer::Number},
        {"xhttp extra", with(vlessForm(), {{"network", "xhttp"}, {"xhttpExtra", "[1]"}}), ManualServer::Json},
        {"xhttp blank extra", with(vlessForm(), {{"network", "xhttp"}, {"xhttpExtra", "  "}}), ManualServer::None},
        {"final mask", with(vlessForm(), {{"finalMask", "{"}}), ManualServer::Json},
        {"final mask array", with(vlessForm(), {{"finalMask", "[]"}}), ManualServer::Json},
        {"kcp numbers not read for ws", with(vlessForm(), {{"network", "ws"}, {"kcpMtu", "x"}}), ManualServer::None},
        {"tls never refuses", with(vlessForm(), {{"security", "tls"}, {"alpn", ",,"}, {"fingerprint", "nonsense"}}),
         ManualServer::None},
        {"hysteria auth before idle",
         with(hysteriaForm(), {{"secret", ""}, {"udpIdleTimeout", "1"}, {"finalMask", "x"}}), ManualServer::Required},
        {"hysteria idle 1", with(hysteriaForm(), {{"udpIdleTimeout", "1"}, {"finalMask", "x"}}), ManualServer::Number},
        {"hysteria idle 601", with(hysteriaForm(), {{"udpIdleTimeout", "601"}}), ManualServer::Number},
        {"hysteria idle text", with(hysteriaForm(), {{"udpIdleTimeout", "soon"}}), ManualServer::Number},
        {"hysteria idle 2", with(hysteriaForm(), {{"udpIdleTimeout", "2"}}), ManualServer::None},
        {"hysteria idle 600", with(hysteriaForm(), {{"udpIdleTimeout", "600"}}), ManualServer::None},
        {"hysteria final mask", with(hysteriaForm(), {{"finalMask", "1"}}), ManualServer::Json},
        {"hysteria ignores reality", with(hysteriaForm(), {{"security", "reality"}}), ManualServer::None},
    };
    for (const Case &c : cases) {
        // Starts at None, so a refused form passes only if toConfig really sets the problem. The
        // accepted rows cannot show that it is reset; the next test does that.
        ManualServer::Problem problem = ManualServer::None;
        const QString text = ManualServer::fromMap(c.form).toConfig(&problem);
        EXPECT_EQ(problem, c.problem) << c.what;
        // A refused form leaves nothing behind; an accepted one always has text.
        EXPECT_EQ(text.isEmpty(), c.problem != ManualServer::None) << c.what;
    }
}

TEST(ManualConfig, ProblemIsResetAndOptional)
{
    // A value left from an earlier call must not survive a conversion that succeeds.
    ManualServer::Problem problem = ManualServer::Port;
    EXPECT_FALSE(ManualServer::fromMap(vlessForm()).toConfig(&problem).isEmpty());
    EXPECT_EQ(problem, ManualServer::None);
    // An empty map is refused, and with a null pointer the empty text is the only sign of it. The
    // conversion must not write through the pointer on this path.
    EXPECT_TRUE(ManualServer::fromMap({}).toConfig(nullptr).isEmpty());
    // The argument can also be left out; a good form then still gives its text.
    EXPECT_FALSE(ManualServer::fromMap(vlessForm()).toConfig().isEmpty());
}

// Single keys of the output, for the rules the golden files do not show.
TEST(ManualConfig, FieldsInTheOutput)
{
    // Cannot be mistaken for a real value: a JSON string with the same letters would be printed
    // with quotes around it.
    const QString absent = QStringLiteral("<absent>");
    // `path` is walked by `at`, and "" stands for the whole configuration. `expected` is compared
    // as text, so its object keys must be in sorted order and it may hold no blanks between
    // tokens. Long values are split into adjacent raw strings, which the compiler joins.
    struct Case {
        const char *what;
        QVariantMap form;
        const char *path;
        QString expected; // compact JSON, or absent
    };
    // Rows often come in pairs that mark a boundary. An untouched WireGuard form gets mtu 1420,
    // but a blank one leaves the key out, so the default belongs to the form and not to the
    // writer. The address "a%2b%1" would be changed if the name were put together with chained
    // QString::arg calls. The row with hopping, password and its own quicParams must keep "bbr"
    // beside udpHop, with the interval falling back to "30". A custom outbound keeps its tag "x",
    // while one without a tag gets "proxy".
    const Case cases[] = {
        {"vless minimal users", vlessForm(), "outbounds/0/settings/vnext/0/users",
         R"([{"encryption":"none","id":"27848739-7e62-4138-9fd3-098a63964b6b"}])"},
        {"vless minimal stream", vlessForm(), "outbounds/0/streamSettings", R"({"network":"tcp","security":"none"})"},
        {"envelope", vlessForm(), "outbounds/1", R"({"protocol":"freedom","tag":"direct"})"},
        {"envelope block", vlessForm(), "outbounds/2", R"({"protocol":"blackhole","tag":"block"})"},
        {"default name", with(vlessForm(), {{"name", "  "}, {"address", " h.example "}, {"port", "+8443"}}), "remarks",
         R"("h.example:8443")"},
        {"default name keeps percent signs", with(vlessForm(), {{"address", "a%2b%1"}}), "remarks", R"("a%2b%1:443")"},
        {"vmess empty security", with(vlessForm(), {{"protocol", "vmess"}}), "outbounds/0/settings/vnext/0/users/0",
         R"({"id":"27848739-7e62-4138-9fd3-098a63964b6b","security":"auto"})"},
        {"vless encryption and flow kept",
         with(vlessForm(), {{"encryption", " mlkem "}, {"flow", " xtls-rprx-vision "}}),
         "outbounds/0/settings/vnext/0/users/0",
         R"({"encryption":"mlkem","flow":"xtls-rprx-vision","id":"27848739-7e62-4138-9fd3-098a63964b6b"})"},
        {"shadowsocks without uot", with(vlessForm(), {{"protocol", "shadowsocks"}, {"encryption", "aes-256-gcm"}}),
         "outbounds/0/settings/servers/0",
         R"({"address":"vless.example.com","method":"aes-256-gcm","password":"27848739-7e62-4138-9fd3-098a63964b6b","port":443})"},
        {"socks without user", with(vlessForm(), {{"protocol", "socks"}}), "outbounds/0/settings",
         R"({"servers":[{"address":"vless.example.com","port":443}]})"},
        {"trojan", with(vlessForm(), {{"protocol", "trojan"}, {"secret", " pw "}}), "outbounds/0/settings",
         R"({"servers":[{"address":"vless.example.com","password":"pw","port":443}]})"},
        {"unknown protocol", with(vlessForm(), {{"protocol", "VLESS"}}), "outbounds/0/settings", "{}"},
        {"unknown protocol kept", with(vlessForm(), {{"protocol", "VLESS"}}), "outbounds/0/protocol", R"("VLESS")"},
        // wireguard
        {"wireguard defaults", wireguardForm(), "outbounds/0/settings",
         R"({"address":["10.0.0.2/32"],"mtu":1420,"peers":[{"allowedIPs":["0.0.0.0/0","::/0"],)"
         R"("endpoint":"wg.example.com:51820","publicKey":"cGVlci1wdWJsaWMta2V5LWZvci10ZXN0cy1vbmx5LiE="}],)"
         R"("secretKey":"cGhvbnktc2VjcmV0LWtleS1mb3ItdGVzdHMtb25seQ="})"},
        {"wireguard no stream", with(wireguardForm(), {{"security", "tls"}}), "outbounds/0/streamSettings", absent},
        {"wireguard empty mtu", with(wireguardForm(), {{"wgMtu", " "}}), "outbounds/0/settings/mtu", absent},
        {"wireguard reserved only commas", with(wireguardForm(), {{"reserved", " , ,"}}),
         "outbounds/0/settings/reserved", "[]"},
        {"wireguard bracketed endpoint", with(wireguardForm(), {{"address", "[2001:db8::2]"}}),
         "outbounds/0/settings/peers/0/endpoint", R"("[2001:db8::2]:51820")"},
        {"wireguard ipv6 name", with(wireguardForm(), {{"address", "2001:db8::2"}}), "remarks",
         R"("2001:db8::2:51820")"},
        // security
        {"empty tls", with(vlessForm(), {{"security", "tls"}}), "outbounds/0/streamSettings/tlsSettings", "{}"},
        {"tls alpn list", with(vlessForm(), {{"security", "tls"}, {"alpn", "h3,h2,http/1.1"}}),
         "outbounds/0/streamSettings/tlsSettings/alpn", R"(["h3","h2","http/1.1"])"},
        {"bare reality", with(vlessForm(), {{"security", "reality"}, {"publicKey", "pk"}}),
         "outbounds/0/streamSettings/realitySettings",
         R"({"fingerprint":"chrome","publicKey":"pk","serverName":"","shortId":""})"},
        {"security written as typed", with(vlessForm(), {{"security", " TLS"}}), "outbounds/0/streamSettings",
         R"({"network":"tcp","security":" TLS"})"},
        {"hysteria default alpn", hysteriaForm(), "outbounds/0/streamSettings/tlsSettings", R"({"alpn":["h3"]})"},
        {"hysteria own alpn", with(hysteriaForm(), {{"alpn", "h3,h2"}}), "outbounds/0/streamSettings/tlsSettings/alpn",
         R"(["h3","h2"])"},
        {"hysteria bare", hysteriaForm(), "outbounds/0/streamSettings/hysteriaSettings",
         R"({"auth":"hy-auth","version":2})"},
        {"hysteria no masks", hysteriaForm(), "outbounds/0/streamSettings/finalmask", absent},
        {"hysteria settings", hysteriaForm(), "outbounds/0/settings",
         R"({"address":"hy.example.com","port":8443,"version":2})"},
        {"hysteria hop interval", with(hysteriaForm(), {{"hopPorts", "1000, 2000-3000 "}, {"hopInterval", " 15 "}}),
         "outbounds/0/streamSettings/finalmask",
         R"({"quicParams":{"udpHop":{"interval":"15","ports":"1000,2000-3000"}}})"},
        {"hysteria hop beside the form's quic settings",
         with(hysteriaForm(), {{"hopPorts", "1000"}, {"obfsPassword", "pw"}, {"finalMask", R"({"quicParams":{"congestion":"bbr"}})"}}),
         "outbounds/0/streamSettings/finalmask",
         R"({"quicParams":{"congestion":"bbr","udpHop":{"interval":"30","ports":"1000"}},)"
         R"("udp":[{"settings":{"password":"pw"},"type":"salamander"}]})"},
        {"hysteria mask merged into udp that is no array",
         with(hysteriaForm(), {{"obfsPassword", "pw"}, {"finalMask", R"({"udp":{"x":1},"tcp":[1]})"}}),
         "outbounds/0/streamSettings/finalmask",
         R"({"tcp":[1],"udp":[{"settings":{"password":"pw"},"type":"salamander"}]})"},
        // transports
        {"tcp http without host", with(vlessForm(), {{"headerType", "http"}}), "outbounds/0/streamSettings/tcpSettings",
         R"({"header":{"request":{"path":["/"]},"type":"http"}})"},
        {"tcp header not exactly http", with(vlessForm(), {{"headerType", "HTTP"}}),
         "outbounds/0/streamSettings/tcpSettings", absent},
        {"kcp empty", with(vlessForm(), {{"network", "kcp"}}), "outbounds/0/streamSettings",
         R"({"kcpSettings":{},"network":"kcp","security":"none"})"},
        {"kcp none with final mask", with(vlessForm(), {{"network", "kcp"}, {"finalMask", R"({"udp":[]})"}}),
         "outbounds/0/streamSettings/finalmask", R"({"udp":[]})"},
        {"kcp wechat header", with(vlessForm(), {{"network", "kcp"}, {"headerType", "wechat"}, {"host", "d.example"}}),
         "outbounds/0/streamSettings/finalmask", R"({"udp":[{"type":"header-wechat"},{"type":"mkcp-original"}]})"},
        {"kcp dns header with domain", with(vlessForm(), {{"network", "kcp"}, {"headerType", "dns"}, {"host", " d.example "}}),
         "outbounds/0/streamSettings/finalmask",
         R"({"udp":[{"settings":{"domain":"d.example"},"type":"header-dns"},{"type":"mkcp-original"}]})"},
        {"kcp dns header without domain", with(vlessForm(), {{"network", "kcp"}, {"headerType", "dns"}}),
         "outbounds/0/streamSettings/finalmask", R"({"udp":[{"type":"header-dns"},{"type":"mkcp-original"}]})"},
        {"tcp keeps final mask only", with(vlessForm(), {{"headerType", "dns"}, {"finalMask", R"({"a":1})"}}),
         "outbounds/0/streamSettings/finalmask", R"({"a":1})"},
        {"ws defaults", with(vlessForm(), {{"network", "ws"}}), "outbounds/0/streamSettings/wsSettings",
         R"({"path":"/"})"},
        {"xhttp empty mode", with(vlessForm(), {{"network", "xhttp"}, {"xhttpMode", ""}}),
         "outbounds/0/streamSettings/xhttpSettings", R"({"mode":"auto","path":"/"})"},
        {"xhttp mode as typed", with(vlessForm(), {{"network", "xhttp"}, {"xhttpMode", "Stream-One "}}),
         "outbounds/0/streamSettings/xhttpSettings/mode", R"("Stream-One ")"},
        {"grpc bare", with(vlessForm(), {{"network", "grpc"}}), "outbounds/0/streamSettings/grpcSettings",
         R"({"serviceName":""})"},
        {"network outside the list", with(vlessForm(), {{"network", "quic"}, {"path", "/p"}}),
         "outbounds/0/streamSettings", R"({"network":"quic","security":"none"})"},
        {"hysteria network outside protocol", with(vlessForm(), {{"network", "hysteria"}}),
         "outbounds/0/streamSettings", R"({"network":"hysteria","security":"none"})"},
        // custom
        {"custom own tag",
         {{"protocol", "custom"}, {"name", " Mine "}, {"customJson", R"({"tag":"x","protocol":"freedom"})"}},
         "",
         R"({"outbounds":[{"protocol":"freedom","tag":"x"},{"protocol":"freedom","tag":"direct"}],"remarks":"Mine"})"},
        {"custom keeps its stream",
         {{"protocol", "custom"}, {"customJson", R"({"streamSettings":{"network":"ws"}})"}},
         "outbounds/0",
         R"({"streamSettings":{"network":"ws"},"tag":"proxy"})"},
    };
    for (const Case &c : cases) {
        // configOf already fails the test when a form is refused, so a row here needs no expected
        // problem. Its empty object would then show up as an absent value as well.
        const QJsonValue value = at(configOf(c.form), QString::fromLatin1(c.path));
        // A missing key has to be told apart before compact is called. A key that is present but
        // null is not undefined and would be printed as null, so it does not pass for absent.
        const QString got = value.isUndefined() ? absent : compact(value);
        EXPECT_EQ(got, c.expected) << c.what;
    }
}
