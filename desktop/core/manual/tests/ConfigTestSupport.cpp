/*
 * Supplies the input forms and the JSON readers that the configuration tests share. Three minimal
 * forms are the base, and `with` lays changes over a copy of one, so a test names only the fields
 * it is about. The golden table pairs such forms with the files that hold their expected output.
 * For checks of single keys, configOf runs the conversion and parses its text, and `at` then walks
 * to one value in the result.
 */
#include "ConfigTestSupport.h"

#include "BuiltPaths.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

namespace tavrine::test {

namespace {

const QString kUuid = QStringLiteral("27848739-7e62-4138-9fd3-098a63964b6b");

} // namespace

// Only the fields a VLESS server needs are set. Network, security and the rest are left to the
// form's own defaults, and several tests check exactly those, so a key added here changes their
// expected output.
QVariantMap vlessForm()
{
    return {{"protocol", "vless"}, {"address", "vless.example.com"}, {"port", "443"}, {"secret", kUuid}};
}

QVariantMap hysteriaForm()
{
    return {{"protocol", "hysteria"}, {"address", "hy.example.com"}, {"port", "8443"}, {"secret", "hy-auth"}};
}

// WireGuard has its own two key fields in place of `secret`. Both must be filled, and tests blank
// one of them to get the WireGuardKeys problem.
QVariantMap wireguardForm()
{
    return {{"protocol", "wireguard"},
            {"address", "wg.example.com"},
            {"port", "51820"},
            {"secretKey", "cGcxtzrpp2AddtI7IEgkcF5pp8NxfMIscRVtj37vdR="},
            {"peerPublicKey", "cGVlci1wdWJsaWMta2V5LWZvci10ZXN0cy1vbmx5LiE="}};
}

const std::vector<GoldenForm> &goldenForms()
{
    // Built on the first call and kept for the whole run, so the returned reference stays valid.
    // Many entries carry input that must be cleaned or ignored: blanks around values, a port given
    // as a number, a WireGuard form whose final mask is "not json", a Hysteria form with network
    // "ws" and security "reality", and a custom form whose port is "not a port". The kcp and
    // Hysteria entries bring their own `udp` list, so generated masks have to be merged with it.
    // Changing a form means its golden file must change too.
    static const std::vector<GoldenForm> forms = {
        {"vless-tcp.json", with(vlessForm(), {{"name", "Plain VLESS"}}), true},
        {"vless-tcp-reality.json",
         with(vlessForm(),
              {{"flow", "xtls-rprx-vision"},
               {"security", "reality"},
               {"sni", " www.example.org "},
               {"fingerprint", "firefox"},
               {"publicKey", " Z84J2IelR9ch3k8VtlVhhs5ycBUlXA7wHBWcBrjqnAw "},
               {"shortId", "6ba85179e30d4fc2"},
               {"spiderX", "/start"},
               {"mldsa65Verify", "bWxkc2E2NS12ZXJpZnk="}}),
         false}, // the ML-DSA-65 key is a placeholder, far shorter than a real one
        {"vless-xhttp-tls.json",
         with(vlessForm(),
              {{"name", " XHTTP "},
               {"network", "xhttp"},
               {"path", "/x"},
               {"host", "cdn.example.com"},
               {"xhttpMode", "packet-up"},
               {"xhttpExtra", "{\"xPaddingBytes\": \"100-1000\", \"noGRPCHeader\": true}"},
               {"security", "tls"},
               {"sni", "cdn.example.com"},
               {"fingerprint", "chrome"},
               {"alpn", "h2,http/1.1"}}),
         true},
        {"vless-httpupgrade.json",
         with(vlessForm(),
              {{"network", "httpupgrade"}, {"path", "/up"}, {"host", "up.example.com"}, {"security", "tls"}}),
         true},
        {"vless-kcp-dns.json",
         with(vlessForm(),
              {{"network", "kcp"},
               {"headerType", "dns"},
               {"host", " dns.example.com "},
               {"kcpMtu", "1350"},
               {"kcpTti", " 20 "},
               {"kcpCwndMultiplier", "2"},
               {"kcpMaxSendingWindow", "2097152"},
               {"finalMask", "{\"udp\": [{\"type\": \"noise\"}], \"tcp\": []}"}}),
         true},
        {"vmess-ws-tls.json",
         {{"protocol", "vmess"},
          {"name", "VMess WS"},
          {"address", "ws.example.com"},
          {"port", 443},
          {"secret", kUuid},
          {"network", "ws"},
          {"host", "ws.example.com"},
          {"security", "tls"},
          {"sni", "ws.example.com"},
          {"alpn", "http/1.1"},
          {"verifyPeerCertByName", "example.com"},
          {"echConfigList", "AEX+DQBB"}},
         true},
        {"vmess-tcp-http.json",
         {{"protocol", "vmess"},
          {"address", "10.1.2.3"},
          {"port", "80"},
          {"secret", kUuid},
          {"encryption", "chacha20-poly1305"},
          {"headerType", "http"},
          {"path", "/index.html"},
          {"host", "a.example.com, b.example.com"}},
         true},
        {"trojan-grpc-tls.json",
         {{"protocol", "trojan"},
          {"name", "Trojan gRPC"},
          {"address", "grpc.example.com"},
          {"port", "443"},
          {"secret", "trojan-password"},
          {"network", "grpc"},
          {"serviceName", " TunService "},
          {"authority", "grpc.example.com"},
          {"multiMode", true},
          {"security", "tls"},
          {"sni", "grpc.example.com"},
          {"allowInsecure", true},
          {"pinnedPeerCertSha256", "c1d2e3f4a5b6c7d8e9f0a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6e7f8a9b0c1d2"}},
         true},
        {"shadowsocks-tcp.json",
         {{"protocol", "shadowsocks"},
          {"address", "ss.example.com"},
          {"port", "8388"},
          {"secret", "c3NgwEZic9cegcUuYOPnRV=="}, // 16 bytes, as 2022-blake3-aes-128-gcm takes
          {"uot", true}},
         true},
        {"socks-tcp.json",
         {{"protocol", "socks"},
          {"name", "Office SOCKS"},
          {"address", "socks.example.com"},
          {"port", "1080"},
          {"user", " alice "}},
         true},
        {"wireguard.json",
         with(wireguardForm(),
              {{"address", " 2001:db8::1 "},
               {"preSharedKey", "cHJlLXNoYXJlZC1rZXktZm9yLXRlc3RzLW9ubHkuLi4="},
               {"reserved", "1, 2, 3"},
               {"wgMtu", "1280"},
               {"localAddress", "172.16.0.2/32,\nfd01:5ca1:ab1e::2/128"},
               {"network", "ws"},
               {"security", "tls"},
               {"finalMask", "not json"}}),
         true},
        {"hysteria.json",
         with(hysteriaForm(),
              {{"name", "Hy2"},
               {"sni", "hy.example.com"},
               {"obfsPassword", " salamander-pass "},
               {"hopPorts", "20000-30000, 40000"},
               {"udpIdleTimeout", "60"},
               {"network", "ws"},
               {"security", "reality"},
               {"finalMask", "{\"udp\": [{\"type\": \"noise\"}], \"quicParams\": {}}"}}),
         true},
        {"custom-outbound.json",
         {{"protocol", "custom"},
          {"address", ""},
          {"port", "not a port"},
          {"customJson",
           "{\"protocol\": \"http\", \"settings\": {\"servers\": [{\"address\": \"127.0.0.1\", "
           "\"port\": 3128, \"users\": [{\"user\": \"u\", \"pass\": \"p\"}]}]}}"}},
         true},
        {"custom-whole.json",
         {{"protocol", "custom"},
          {"name", "ignored"},
          {"customJson",
           "{\n  \"remarks\": \"Whole\",\n  \"outbounds\": [\n    {\"protocol\": \"freedom\", "
           "\"tag\": \"direct\"}\n  ],\n  \"log\": {\"loglevel\": \"warning\"}\n}"}},
         true},
    };
    return forms;
}

// `base` is a copy, so the caller's map stays as it was and calls can be nested, the outer changes
// winning. A key missing from `base` is added. Keys cannot be removed, so tests blank a field with
// "" instead.
QVariantMap with(QVariantMap base, const QVariantMap &changes)
{
    for (auto it = changes.begin(); it != changes.end(); ++it)
        base.insert(it.key(), it.value());
    return base;
}

QJsonObject configOf(const QVariantMap &form)
{
    // Starts at a value other than None, so the check below also fails if toConfig leaves the
    // variable untouched.
    ManualServer::Problem problem = ManualServer::Json;
    const QString text = ManualServer::fromMap(form).toConfig(&problem);
    // EXPECT does not stop the function. After a refusal the empty text parses to an empty object,
    // and the caller's own checks then run on that.
    EXPECT_EQ(problem, ManualServer::None);
    EXPECT_FALSE(text.isEmpty());
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

QJsonValue at(const QJsonObject &root, const QString &path)
{
    QJsonValue value = root;
    // Empty parts are skipped, so the path "" returns the root itself.
    for (const QString &step : path.split(u'/', Qt::SkipEmptyParts)) {
        bool isIndex = false;
        const int index = step.toInt(&isIndex);
        // A number is an index only inside an array. In "vnext/0/users" the 0 picks the first
        // element, while in an object "0" would be looked up as a key.
        if (isIndex && value.isArray()) {
            const QJsonArray array = value.toArray();
            // A step such as "-1" also parses as a number, so both ends are checked.
            if (index < 0 || index >= array.size())
                return QJsonValue(QJsonValue::Undefined);
            value = array.at(index);
        } else if (value.isObject() && value.toObject().contains(step)) {
            value = value.toObject().value(step);
        } else {
            // Reached for a missing key, for a name used on an array, and for any step below a
            // plain value. A key that holds null does not end here; it is returned as null, which
            // lets tests tell it from an absent one.
            return QJsonValue(QJsonValue::Undefined);
        }
    }
    return value;
}

QString goldenPath(const char *file)
{
    // The directory is read as UTF-8, so it may hold letters of any script, while the file names
    // in the table are plain ASCII.
    return QString::fromUtf8(MANUAL_GOLDEN_DIR) + QLatin1Char('/') + QString::fromLatin1(file);
}

} // namespace tavrine::test
