/*
 * Checks the form side of ManualServer: how a map of keys and values becomes its fields, and which
 * defaults, option lists, labels and problem texts it offers. No configuration is generated here.
 * The tests hold their own list of text keys and their own defaults, and reach the fields through
 * the member pointers in ManualServer::textFields(), so a new text field has to be entered here as
 * well as in that table. The problem text test also changes the program-wide language switch and
 * puts it back when done.
 */
#include "manual/ManualServer.h"
#include "lang/Lang.h"

#include <gtest/gtest.h>

#include <QVariantMap>

using tavrine::ManualServer;

namespace {

// Every text key of the window's map; each fills the member of its name.
const char *const kTextKeys[] = {
    "protocol",
    "name",
    "address",
    "port",
    "secret",
    "flow",
    "encryption",
    "user",
    "secretKey",
    "localAddress",
    "peerPublicKey",
    "preSharedKey",
    "reserved",
    "wgMtu",
    "allowedIps",
    "obfsPassword",
    "hopPorts",
    "hopInterval",
    "udpIdleTimeout",
    "network",
    "headerType",
    "host",
    "path",
    "xhttpMode",
    "xhttpExtra",
    "serviceName",
    "authority",
    "kcpMtu",
    "kcpTti",
    "kcpCwndMultiplier",
    "kcpMaxSendingWindow",
    "finalMask",
    "security",
    "sni",
    "fingerprint",
    "alpn",
    "pinnedPeerCertSha256",
    "verifyPeerCertByName",
    "echConfigList",
    "publicKey",
    "shortId",
    "spiderX",
    "mldsa65Verify",
    "customJson",
};

// Returns a pointer to a data member, to be used as `form.*member`. The key has to match exactly,
// case included. A key missing from the table gives nullptr, which must be checked before use,
// since applying a null member pointer is undefined behaviour.
QString ManualServer::*memberOf(const char *key)
{
    for (const ManualServer::TextField &field : ManualServer::textFields())
        if (qstrcmp(field.key, key) == 0)
            return field.member;
    return nullptr;
}

// What a field holds when the map doesn't name it. A key not listed here yields an invalid
// QVariant, whose text is empty, so "wgMtu" gives "1420" and "sni" gives "". Only the 10 keys with
// a default of their own need a row; the other 34 are expected empty.
QString defaultOf(const char *key)
{
    static const QVariantMap defaults = {
        {"protocol", "vless"},
        {"port", "443"},
        {"localAddress", "10.0.0.2/32"},
        {"wgMtu", "1420"},
        {"allowedIps", "0.0.0.0/0, ::/0"},
        {"hopInterval", "30"},
        {"network", "tcp"},
        {"headerType", "none"},
        {"xhttpMode", "auto"},
        {"security", "none"},
    };
    return defaults.value(QString::fromLatin1(key)).toString();
}

} // namespace

// Three checks that work together. Equal sizes plus every key found mean the table has no key this
// list lacks. The pairwise loop then catches a row that points at another row's member, say "host"
// filling the path, which the first two checks would let through.
TEST(ManualForm, EachWindowKeyHasAMemberOfItsOwn)
{
    const auto &fields = ManualServer::textFields();
    EXPECT_EQ(fields.size(), std::size(kTextKeys));
    for (const char *key : kTextKeys)
        EXPECT_NE(memberOf(key), nullptr) << key;
    // `j` starts after `i`, so each pair is compared once and no row with itself.
    for (size_t i = 0; i < fields.size(); ++i)
        for (size_t j = i + 1; j < fields.size(); ++j)
            EXPECT_NE(fields[i].member, fields[j].member) << fields[i].key << " and " << fields[j].key;
}

TEST(ManualForm, EmptyMapGivesTheDefaults)
{
    const ManualServer form = ManualServer::fromMap({});
    for (const char *key : kTextKeys) {
        const auto member = memberOf(key);
        // Stops the test before a null member pointer is applied to the form.
        ASSERT_TRUE(member) << key;
        EXPECT_EQ(form.*member, defaultOf(key)) << key;
    }
    // The three switches aren't text, so they are missing from textFields() and have to be checked
    // by name, here and in the next test.
    EXPECT_FALSE(form.uot);
    EXPECT_FALSE(form.multiMode);
    EXPECT_FALSE(form.allowInsecure);
}

TEST(ManualForm, EveryKeyFillsItsOwnField)
{
    QVariantMap map;
    // Each value contains its own key, as in "  v-sni ", so a value that lands in the wrong field
    // shows up at once. Even "port" and "protocol" get such text: fromMap stores what it is given
    // and doesn't judge it. Bad values are reported later, by toConfig().
    for (const char *key : kTextKeys)
        map.insert(QString::fromLatin1(key), QStringLiteral("  v-%1 ").arg(key));
    // Set to true because false is the default; a key that was ignored would otherwise go
    // unnoticed.
    map.insert("uot", true);
    map.insert("multiMode", true);
    map.insert("allowInsecure", true);

    const ManualServer form = ManualServer::fromMap(map);
    // Nothing is trimmed on the way in; the conversion trims what it reads.
    for (const char *key : kTextKeys) {
        const auto member = memberOf(key);
        ASSERT_TRUE(member) << key;
        EXPECT_EQ(form.*member, QStringLiteral("  v-%1 ").arg(key)) << key;
    }
    EXPECT_TRUE(form.uot);
    EXPECT_TRUE(form.multiMode);
    EXPECT_TRUE(form.allowInsecure);
}

TEST(ManualForm, MapValuesOfOtherTypesAndOtherCase)
{
    // The window sends numbers from its JavaScript side as doubles.
    const ManualServer form = ManualServer::fromMap({
        {"port", 8443.0},
        {"wgMtu", 1280},
        {"uot", 1},
        {"kcpMaxSendingWindow", 1000000.0},
        {"kcpTti", 2e15},
        {"kcpMtu", 1.5},
        {"Address", "ignored.example"},
        {"SNI", "ignored.example"},
        {"unknown", "x"},
    });
    // A whole double loses its fraction part: 8443.0 becomes "8443", not "8443.0".
    EXPECT_EQ(form.port, "8443");
    EXPECT_EQ(form.wgMtu, "1280");
    // Large whole numbers stay decimal, never "1e+06".
    EXPECT_EQ(form.kcpMaxSendingWindow, "1000000");
    // 2e15 is far beyond a 32-bit integer (2147483647) but below 2^53, so the double holds it
    // exactly and each digit can be compared.
    EXPECT_EQ(form.kcpTti, "2000000000000000");
    // A fraction is kept, neither rounded nor cut, so the form still shows what was sent.
    EXPECT_EQ(form.kcpMtu, "1.5");
    EXPECT_TRUE(form.uot);
    // Keys match by case: "Address" and "SNI" fill nothing and the fields keep their empty
    // defaults. Such keys, like "unknown", are passed over without an error.
    EXPECT_EQ(form.address, "");
    EXPECT_EQ(form.sni, "");
}

// The lists are compared entry by entry, so a changed order fails as surely as a missing name.
TEST(ManualForm, OptionListsInTheirOrder)
{
    // A list with one null string in it, not a list without entries. Qt treats null and empty
    // strings as equal, so the entry matches either kind.
    const QStringList empty {QString()};
    EXPECT_EQ(ManualServer::Protocols,
              QStringList({"vless", "vmess", "trojan", "shadowsocks", "socks", "wireguard", "hysteria", "custom"}));
    EXPECT_EQ(ManualServer::Flows, empty + QStringList({"xtls-rprx-vision", "xtls-rprx-vision-udp443"}));
    EXPECT_EQ(ManualServer::VmessSecurity, QStringList({"auto", "aes-128-gcm", "chacha20-poly1305", "none", "zero"}));
    EXPECT_EQ(ManualServer::SsMethods,
              QStringList({"2022-blake3-aes-128-gcm", "2022-blake3-aes-256-gcm", "2022-blake3-chacha20-poly1305",
                           "aes-128-gcm", "aes-256-gcm", "chacha20-ietf-poly1305", "xchacha20-ietf-poly1305", "none"}));
    EXPECT_EQ(ManualServer::Networks, QStringList({"tcp", "kcp", "ws", "httpupgrade", "xhttp", "grpc"}));
    EXPECT_EQ(ManualServer::HeaderTypes, QStringList({"none", "http"}));
    EXPECT_EQ(ManualServer::KcpHeaderTypes, QStringList({"none", "dns", "dtls", "srtp", "utp", "wechat", "wireguard"}));
    EXPECT_EQ(ManualServer::XhttpModes, QStringList({"auto", "packet-up", "stream-up", "stream-one"}));
    EXPECT_EQ(ManualServer::Securities, QStringList({"none", "tls", "reality"}));
    EXPECT_EQ(ManualServer::Fingerprints,
              empty
                  + QStringList(
                      {"chrome", "firefox", "safari", "ios", "android", "edge", "360", "qq", "random", "randomized"}));
    EXPECT_EQ(ManualServer::Alpns,
              empty + QStringList({"h3", "h2", "http/1.1", "h3,h2,http/1.1", "h3,h2", "h2,http/1.1"}));
    // The empty entries are real entries, not lost in the list.
    EXPECT_EQ(ManualServer::Flows.size(), 3);
    // The empty entry plus 10 names; for Alpns below it is 1 + 6 = 7.
    EXPECT_EQ(ManualServer::Fingerprints.size(), 11);
    EXPECT_EQ(ManualServer::Alpns.size(), 7);
}

// Transport and security are separate questions: hysteria has security settings but no choice of
// transport, while wireguard and custom have neither. Any name outside the list is treated like
// custom, and the match is by case, so "VLESS" gets the label "Custom".
TEST(ManualForm, ProtocolLabelsAndQueries)
{
    struct Case {
        const char *protocol;
        const char *label;
        bool transport;
        bool security;
    };
    const Case cases[] = {
        {"vless", "VLESS", true, true},         {"vmess", "VMess", true, true},
        {"trojan", "Trojan", true, true},       {"shadowsocks", "Shadowsocks", true, true},
        {"socks", "Socks", true, true},         {"wireguard", "WireGuard", false, false},
        {"hysteria", "Hysteria2", false, true}, {"custom", "Custom", false, false},
        {"http", "Custom", false, false},       {"VLESS", "Custom", false, false},
        {"", "Custom", false, false},
    };
    for (const Case &c : cases) {
        // A fresh form each time, with only the protocol set, so nothing carries over from the row
        // before.
        ManualServer form;
        form.protocol = QString::fromLatin1(c.protocol);
        EXPECT_EQ(ManualServer::label(form.protocol), QString::fromLatin1(c.label)) << c.protocol;
        EXPECT_EQ(form.hasTransport(), c.transport) << c.protocol;
        EXPECT_EQ(form.hasSecurity(), c.security) << c.protocol;
    }
}

TEST(ManualForm, ProblemTextsInBothLanguages)
{
    struct Case {
        // An int rather than the enum, so that the table can also hold numbers that name no
        // problem. Both 7 and -1 must give an empty text in either language.
        int problem;
        const char *ru;
        const char *en;
    };
    const Case cases[] = {
        {ManualServer::None, "", ""},
        {ManualServer::Address, "Укажите адрес сервера", "Enter the server's address"},
        {ManualServer::Port, "Порт — число от 1 до 65535", "The port is a number from 1 to 65535"},
        {ManualServer::Required, "Заполните обязательное поле (UUID, пароль или ключ)",
         "Fill in the required field (UUID, password or key)"},
        {ManualServer::WireGuardKeys, "Укажите секретный ключ и публичный ключ пира WireGuard",
         "Enter the WireGuard secret key and the peer's public key"},
        {ManualServer::Number, "В числовом поле не число", "A number field holds something else"},
        {ManualServer::Json, "Неверный JSON", "Invalid JSON"},
        {7, "", ""},
        {-1, "", ""},
    };
    for (const Case &c : cases) {
        const auto problem = static_cast<ManualServer::Problem>(c.problem);
        // The Russian literals are UTF-8 bytes; reading them as Latin-1 would turn each letter
        // into two wrong characters.
        EXPECT_EQ(ManualServer::problemText(problem, true), QString::fromUtf8(c.ru)) << c.problem;
        EXPECT_EQ(ManualServer::problemText(problem, false), QString::fromUtf8(c.en)) << c.problem;
    }
    // Pins the last number in use. A problem added after Json would take 7 and break the row above
    // that expects no text for it.
    EXPECT_EQ(ManualServer::Problem::Json, 6);

    // Without a language given, the program's switch decides.
    const bool wasRussian = tavrine::Lang::russian();
    // The switch is shared by the whole program, so its old value is saved first and restored at
    // the end. The checks between are EXPECT and don't return early; an ASSERT that failed there
    // would leave the language changed for later tests.
    tavrine::Lang::setRussian(true);
    EXPECT_EQ(ManualServer::problemText(ManualServer::Port), QString::fromUtf8("Порт — число от 1 до 65535"));
    tavrine::Lang::setRussian(false);
    EXPECT_EQ(ManualServer::problemText(ManualServer::Port), "The port is a number from 1 to 65535");
    EXPECT_EQ(ManualServer::problemText(ManualServer::None), "");
    tavrine::Lang::setRussian(wasRussian);
}
