/*
 * Converts a hand-filled server form into engine configuration text. fromMap() fills a form from
 * the window's map through tables of member pointers, and toConfig() then sends it to
 * customConfig() or serverConfig(). The helpers below these read fields through the shared rules,
 * which throw Invalid on the first bad one. toConfig() catches that and hands back an empty text
 * with the reason, which problemTexts() turns into a message.
 */
#include "manual/ManualServer.h"

#include "lang/Lang.h"
#include "engine/ConfigJson.h"
#include "manual/FieldRules.h"
#include "manual/StreamSettings.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <iterator>

namespace tavrine {

using namespace manual;

// These values do double duty: serverConfig() writes the chosen one straight into the outbound's
// "protocol" key, so the spelling must be the engine's. "custom" is the exception, as toConfig()
// diverts it before that point.
const QStringList ManualServer::Protocols = {
    QStringLiteral("vless"), QStringLiteral("vmess"),     QStringLiteral("trojan"),   QStringLiteral("shadowsocks"),
    QStringLiteral("socks"), QStringLiteral("wireguard"), QStringLiteral("hysteria"), QStringLiteral("custom")};
// The empty entry means no flow: protocolSettings() then leaves the "flow" key out.
const QStringList ManualServer::Flows = {QString(), QStringLiteral("xtls-rprx-vision"),
                                         QStringLiteral("xtls-rprx-vision-udp443")};
const QStringList ManualServer::VmessSecurity = {QStringLiteral("auto"), QStringLiteral("aes-128-gcm"),
                                                 QStringLiteral("chacha20-poly1305"), QStringLiteral("none"),
                                                 QStringLiteral("zero")};
// The first entry is also the method used when the form's encryption field is blank, so reordering
// this list changes that default.
const QStringList ManualServer::SsMethods = {QStringLiteral("2022-blake3-aes-128-gcm"),
                                             QStringLiteral("2022-blake3-aes-256-gcm"),
                                             QStringLiteral("2022-blake3-chacha20-poly1305"),
                                             QStringLiteral("aes-128-gcm"),
                                             QStringLiteral("aes-256-gcm"),
                                             QStringLiteral("chacha20-ietf-poly1305"),
                                             QStringLiteral("xchacha20-ietf-poly1305"),
                                             QStringLiteral("none")};
const QStringList ManualServer::Networks = {QStringLiteral("tcp"),   QStringLiteral("kcp"),
                                            QStringLiteral("ws"),    QStringLiteral("httpupgrade"),
                                            QStringLiteral("xhttp"), QStringLiteral("grpc")};
const QStringList ManualServer::HeaderTypes = {QStringLiteral("none"), QStringLiteral("http")};
const QStringList ManualServer::KcpHeaderTypes = {
    QStringLiteral("none"), QStringLiteral("dns"),    QStringLiteral("dtls"),     QStringLiteral("srtp"),
    QStringLiteral("utp"),  QStringLiteral("wechat"), QStringLiteral("wireguard")};
const QStringList ManualServer::XhttpModes = {QStringLiteral("auto"), QStringLiteral("packet-up"),
                                              QStringLiteral("stream-up"), QStringLiteral("stream-one")};
const QStringList ManualServer::Securities = {QStringLiteral("none"), QStringLiteral("tls"), QStringLiteral("reality")};
// The empty entry matches the field's default, so an untouched form has a valid selection.
const QStringList ManualServer::Fingerprints = {QString(),
                                                QStringLiteral("chrome"),
                                                QStringLiteral("firefox"),
                                                QStringLiteral("safari"),
                                                QStringLiteral("ios"),
                                                QStringLiteral("android"),
                                                QStringLiteral("edge"),
                                                QStringLiteral("360"),
                                                QStringLiteral("qq"),
                                                QStringLiteral("random"),
                                                QStringLiteral("randomized")};
// An entry such as "h3,h2" is a single choice whose text holds a comma-separated list.
const QStringList ManualServer::Alpns = {QString(),
                                         QStringLiteral("h3"),
                                         QStringLiteral("h2"),
                                         QStringLiteral("http/1.1"),
                                         QStringLiteral("h3,h2,http/1.1"),
                                         QStringLiteral("h3,h2"),
                                         QStringLiteral("h2,http/1.1")};

namespace {

// A key paired with a pointer to member, so that fromMap() can fill any flag in one loop. A new
// form field needs a row in the matching table, or its value in the map is ignored.
struct BoolField {
    const char *key;
    bool ManualServer::*member;
};

// The map keys the window sends, each filling the field of the same name.
const std::vector<ManualServer::TextField> kTextFields = {
    {"protocol", &ManualServer::protocol},
    {"name", &ManualServer::name},
    {"address", &ManualServer::address},
    {"port", &ManualServer::port},
    {"secret", &ManualServer::secret},
    {"flow", &ManualServer::flow},
    {"encryption", &ManualServer::encryption},
    {"user", &ManualServer::user},
    {"secretKey", &ManualServer::secretKey},
    {"localAddress", &ManualServer::localAddress},
    {"peerPublicKey", &ManualServer::peerPublicKey},
    {"preSharedKey", &ManualServer::preSharedKey},
    {"reserved", &ManualServer::reserved},
    {"wgMtu", &ManualServer::wgMtu},
    {"allowedIps", &ManualServer::allowedIps},
    {"obfsPassword", &ManualServer::obfsPassword},
    {"hopPorts", &ManualServer::hopPorts},
    {"hopInterval", &ManualServer::hopInterval},
    {"udpIdleTimeout", &ManualServer::udpIdleTimeout},
    {"network", &ManualServer::network},
    {"headerType", &ManualServer::headerType},
    {"host", &ManualServer::host},
    {"path", &ManualServer::path},
    {"xhttpMode", &ManualServer::xhttpMode},
    {"xhttpExtra", &ManualServer::xhttpExtra},
    {"serviceName", &ManualServer::serviceName},
    {"authority", &ManualServer::authority},
    {"kcpMtu", &ManualServer::kcpMtu},
    {"kcpTti", &ManualServer::kcpTti},
    {"kcpCwndMultiplier", &ManualServer::kcpCwndMultiplier},
    {"kcpMaxSendingWindow", &ManualServer::kcpMaxSendingWindow},
    {"finalMask", &ManualServer::finalMask},
    {"security", &ManualServer::security},
    {"sni", &ManualServer::sni},
    {"fingerprint", &ManualServer::fingerprint},
    {"alpn", &ManualServer::alpn},
    {"pinnedPeerCertSha256", &ManualServer::pinnedPeerCertSha256},
    {"verifyPeerCertByName", &ManualServer::verifyPeerCertByName},
    {"echConfigList", &ManualServer::echConfigList},
    {"publicKey", &ManualServer::publicKey},
    {"shortId", &ManualServer::shortId},
    {"spiderX", &ManualServer::spiderX},
    {"mldsa65Verify", &ManualServer::mldsa65Verify},
    {"customJson", &ManualServer::customJson},
};

// Kept apart from the text fields because these values are converted with toBool() and not to
// text.
constexpr BoolField kBoolFields[] = {
    {"uot", &ManualServer::uot},
    {"multiMode", &ManualServer::multiMode},
    {"allowInsecure", &ManualServer::allowInsecure},
};

// Indexed by the number of the Problem value, so the rows must stay in the order of that enum:
// Port is 2 and finds its text in the third row. The empty first row stands for None.
constexpr TextPair kProblemTexts[] = {
    {"", ""},
    {"Укажите адрес сервера", "Enter the server's address"},
    {"Порт — число от 1 до 65535", "The port is a number from 1 to 65535"},
    {"Заполните обязательное поле (UUID, пароль или ключ)", "Fill in the required field (UUID, password or key)"},
    {"Укажите секретный ключ и публичный ключ пира WireGuard",
     "Enter the WireGuard secret key and the peer's public key"},
    {"В числовом поле не число", "A number field holds something else"},
    {"Неверный JSON", "Invalid JSON"},
};

// Fixed outbound placed after the proxy in both kinds of generated configuration.
const QJsonObject kDirect {{QStringLiteral("tag"), QStringLiteral("direct")},
                           {QStringLiteral("protocol"), QStringLiteral("freedom")}};
// Added by serverConfig() only; a wrapped custom outbound gets just the direct one.
const QJsonObject kBlock {{QStringLiteral("tag"), QStringLiteral("block")},
                          {QStringLiteral("protocol"), QStringLiteral("blackhole")}};

// Accepts either a whole configuration or a single outbound, told apart by the "outbounds" key. A
// single outbound such as {"protocol":"socks"} gains the tag "proxy" and is wrapped in a
// configuration. Text that is not a JSON object throws the Json problem.
QString customConfig(const ManualServer &form)
{
    QJsonObject custom = jsonObject(form.customJson);
    // On this path the form's name is not used, so any remarks must already be in the pasted text.
    if (custom.contains(QStringLiteral("outbounds")))
        return EngineConfigBuilder::text(custom); // already a whole configuration
    // A tag the user wrote is kept, even when it is not "proxy".
    if (!custom.contains(QStringLiteral("tag")))
        custom.insert(QStringLiteral("tag"), QStringLiteral("proxy"));
    const QJsonObject config {{QStringLiteral("remarks"), orDefault(form.name, QStringLiteral("Custom"))},
                              {QStringLiteral("outbounds"), QJsonArray {custom, kDirect}}};
    return EngineConfigBuilder::text(config);
}

// Returns a port from 1 to 65535 or throws the Port problem, whatever was wrong with the text.
int validPort(const QString &text)
{
    int port = 0;
    try {
        // number() would report "abc" as a Number problem; catching it here swaps in the message
        // that names the port.
        const auto value = number(text);
        // Blank text becomes 0, which the range check below refuses.
        port = value.value_or(0);
    } catch (const Invalid &) {
        fail(ManualServer::Port);
    }
    if (port < 1 || port > 65535)
        fail(ManualServer::Port);
    return port;
}

// Builds settings with a single peer. The endpoint joins address and port, so 2001:db8::1 with
// port 51820 becomes [2001:db8::1]:51820, while an address already in brackets is used as it is.
QJsonObject wireguardSettings(const ManualServer &form, const QString &address, int port)
{
    const QString secretKey = form.secretKey.trimmed();
    const QString peerKey = form.peerPublicKey.trimmed();
    // Checked here and not with required(), so that a missing key gets the message naming both
    // WireGuard keys.
    if (secretKey.isEmpty() || peerKey.isEmpty())
        fail(ManualServer::WireGuardKeys);

    // An IPv6 endpoint needs brackets so its port stays readable.
    const QString endpoint = (address.contains(u':') && !address.startsWith(u'['))
        ? QStringLiteral("[%1]:%2").arg(address, QString::number(port))
        : QStringLiteral("%1:%2").arg(address, QString::number(port));

    QJsonObject peer {{QStringLiteral("publicKey"), peerKey},
                      {QStringLiteral("endpoint"), endpoint},
                      {QStringLiteral("allowedIPs"), QJsonArray::fromStringList(list(form.allowedIps))}};
    putOptional(peer, QStringLiteral("preSharedKey"), form.preSharedKey);

    QJsonObject settings {{QStringLiteral("secretKey"), secretKey},
                          {QStringLiteral("address"), QJsonArray::fromStringList(list(form.localAddress))},
                          {QStringLiteral("peers"), QJsonArray {peer}}};
    putNumber(settings, QStringLiteral("mtu"), form.wgMtu);
    // A blank field leaves the key out. Otherwise "1, 2, 3" becomes the array [1,2,3], and an
    // entry such as 256 is refused with the Number problem because it does not fit a byte.
    if (!form.reserved.trimmed().isEmpty()) {
        QJsonArray bytes;
        for (const QString &entry : list(form.reserved)) {
            const auto value = number(entry);
            if (!value || *value < 0 || *value > 255)
                fail(ManualServer::Number);
            bytes.append(*value);
        }
        settings.insert(QStringLiteral("reserved"), bytes);
    }
    return settings;
}

// The shape depends on the protocol: vless and vmess nest a user inside a server under "vnext",
// while trojan, shadowsocks and socks list the server under "servers". The form's secret field
// serves as user id or password accordingly.
QJsonObject protocolSettings(const ManualServer &form, const QString &address, int port)
{
    const QString &protocol = form.protocol;
    // Shared starting point; the branches copy it before adding their own keys.
    const QJsonObject endpoint {{QStringLiteral("address"), address}, {QStringLiteral("port"), port}};

    if (protocol == QStringLiteral("vless")) {
        // A blank id throws Required from inside this initialiser, so no partial object gets out.
        QJsonObject user {{QStringLiteral("id"), required(form.secret)},
                          {QStringLiteral("encryption"), orDefault(form.encryption, QStringLiteral("none"))}};
        putOptional(user, QStringLiteral("flow"), form.flow);
        QJsonObject server = endpoint;
        server.insert(QStringLiteral("users"), QJsonArray {user});
        return {{QStringLiteral("vnext"), QJsonArray {server}}};
    }
    if (protocol == QStringLiteral("vmess")) {
        // The same form field that is "encryption" for vless is written as "security" here and as
        // "method" for shadowsocks, each with its own fallback.
        const QJsonObject user {{QStringLiteral("id"), required(form.secret)},
                                {QStringLiteral("security"), orDefault(form.encryption, QStringLiteral("auto"))}};
        QJsonObject server = endpoint;
        server.insert(QStringLiteral("users"), QJsonArray {user});
        return {{QStringLiteral("vnext"), QJsonArray {server}}};
    }
    if (protocol == QStringLiteral("trojan")) {
        QJsonObject server = endpoint;
        server.insert(QStringLiteral("password"), required(form.secret));
        return {{QStringLiteral("servers"), QJsonArray {server}}};
    }
    if (protocol == QStringLiteral("shadowsocks")) {
        QJsonObject server = endpoint;
        server.insert(QStringLiteral("method"), orDefault(form.encryption, ManualServer::SsMethods.first()));
        server.insert(QStringLiteral("password"), required(form.secret));
        // Written only when switched on; a false flag leaves no key.
        putTrue(server, QStringLiteral("uot"), form.uot);
        return {{QStringLiteral("servers"), QJsonArray {server}}};
    }
    if (protocol == QStringLiteral("socks")) {
        QJsonObject server = endpoint;
        const QString user = form.user.trimmed();
        // Without a user name the server is written with no login, and a password typed alone is
        // dropped. With a user name, an empty password is allowed.
        if (!user.isEmpty()) {
            server.insert(QStringLiteral("users"),
                          QJsonArray {QJsonObject {{QStringLiteral("user"), user},
                                                   {QStringLiteral("pass"), form.secret.trimmed()}}});
        }
        return {{QStringLiteral("servers"), QJsonArray {server}}};
    }
    if (protocol == QStringLiteral("wireguard"))
        return wireguardSettings(form, address, port);
    if (protocol == QStringLiteral("hysteria")) {
        // Address and port sit directly in the settings here, with no server array around them.
        QJsonObject settings = endpoint;
        settings.insert(QStringLiteral("version"), 2);
        return settings;
    }
    return {};
}

// The order of checks decides which problem the user sees first: address, then port, then the
// fields of the protocol, then those of the stream settings.
QString serverConfig(const ManualServer &form)
{
    const QString address = form.address.trimmed();
    if (address.isEmpty())
        fail(ManualServer::Address);
    const int port = validPort(form.port);

    QJsonObject proxy {{QStringLiteral("tag"), QStringLiteral("proxy")},
                       {QStringLiteral("protocol"), form.protocol},
                       {QStringLiteral("settings"), protocolSettings(form, address, port)}};
    // Every other protocol that gets here carries stream settings.
    if (form.protocol != QStringLiteral("wireguard"))
        proxy.insert(QStringLiteral("streamSettings"), streamSettings(form));

    // One arg() call: a "%2" typed into the address must stay as typed.
    const QString remarks = orDefault(form.name, QStringLiteral("%1:%2").arg(address, QString::number(port)));
    // With no name typed, the remarks show the address and port, for example vpn.example.org:443.
    const QJsonObject config {{QStringLiteral("remarks"), remarks},
                              {QStringLiteral("outbounds"), QJsonArray {proxy, kDirect, kBlock}}};
    return EngineConfigBuilder::text(config);
}

// A map value as the field's text. The window's numbers arrive as doubles,
// whose own text form turns 100000 into "1e+05"; write them out in decimals.
QString fieldText(const QVariant &value)
{
    // A fraction keeps its point: 1.5 becomes "1.5", which number() later refuses instead of
    // rounding.
    if (value.metaType().id() == QMetaType::Double)
        return QString::number(value.toDouble(), 'f', QLocale::FloatingPointShortest);
    return value.toString();
}

} // namespace

// Returns a reference to the table that fromMap() itself walks, so a caller sees the same keys and
// order.
const std::vector<ManualServer::TextField> &ManualServer::textFields()
{
    return kTextFields;
}

// A key that is absent and a key with empty text differ. Without "wgMtu" the field keeps 1420, but
// an empty "wgMtu" replaces the default, and the MTU is then left out of the configuration.
ManualServer ManualServer::fromMap(const QVariantMap &map)
{
    ManualServer form;
    for (const TextField &field : kTextFields) {
        const auto it = map.constFind(QLatin1String(field.key));
        if (it != map.constEnd())
            form.*field.member = fieldText(*it);
    }
    for (const BoolField &field : kBoolFields) {
        const auto it = map.constFind(QLatin1String(field.key));
        if (it != map.constEnd())
            form.*field.member = it->toBool();
    }
    return form;
}

// The form is const and the result is built in local objects, so a refusal changes nothing but
// *problem. The pointer may be null when the caller needs no reason.
QString ManualServer::toConfig(Problem *problem) const
{
    // Reset first, so a value left from an earlier call cannot be taken for a failure of this one.
    if (problem)
        *problem = None;
    try {
        if (protocol == QStringLiteral("custom"))
            return customConfig(*this);
        return serverConfig(*this);
    } catch (const Invalid &invalid) {
        if (problem)
            *problem = invalid.problem;
        return QString();
    }
}

TextPair ManualServer::problemTexts(Problem problem)
{
    const int index = static_cast<int>(problem);
    // The argument may be a number cast to the enum, so the index is checked against the table
    // size. Anything outside it gets the empty pair.
    if (index < 1 || index >= static_cast<int>(std::size(kProblemTexts)))
        return kProblemTexts[0];
    return kProblemTexts[index];
}

QString ManualServer::problemText(Problem problem, bool russian)
{
    const TextPair texts = problemTexts(problem);
    // The literals hold Cyrillic letters as UTF-8, so they need an explicit decode.
    return QString::fromUtf8(russian ? texts.ru : texts.en);
}

QString ManualServer::problemText(Problem problem)
{
    return problemText(problem, Lang::russian());
}

// Labels are keyed by protocol value, so the window can show a name and still send back the value
// the form expects.
QVariantMap ManualServer::options()
{
    QVariantMap labels;
    for (const QString &protocol : Protocols)
        labels.insert(protocol, label(protocol));
    return {
        {QStringLiteral("protocols"), Protocols},
        {QStringLiteral("labels"), labels},
        {QStringLiteral("flows"), Flows},
        {QStringLiteral("vmessSecurity"), VmessSecurity},
        {QStringLiteral("ssMethods"), SsMethods},
        {QStringLiteral("networks"), Networks},
        {QStringLiteral("headerTypes"), HeaderTypes},
        {QStringLiteral("kcpHeaderTypes"), KcpHeaderTypes},
        {QStringLiteral("xhttpModes"), XhttpModes},
        {QStringLiteral("securities"), Securities},
        {QStringLiteral("fingerprints"), Fingerprints},
        {QStringLiteral("alpns"), Alpns},
    };
}

QString ManualServer::label(const QString &protocol)
{
    static const QHash<QString, QString> labels = {
        {QStringLiteral("vless"), QStringLiteral("VLESS")},
        {QStringLiteral("vmess"), QStringLiteral("VMess")},
        {QStringLiteral("trojan"), QStringLiteral("Trojan")},
        {QStringLiteral("shadowsocks"), QStringLiteral("Shadowsocks")},
        {QStringLiteral("socks"), QStringLiteral("Socks")},
        {QStringLiteral("wireguard"), QStringLiteral("WireGuard")},
        {QStringLiteral("hysteria"), QStringLiteral("Hysteria2")},
    };
    // "custom" has no row of its own and gets its label from this fallback.
    return labels.value(protocol, QStringLiteral("Custom"));
}

// Tests the protocol value exactly as stored, so the match is case-sensitive.
bool ManualServer::hasTransport() const
{
    static const QStringList withTransport = {QStringLiteral("vless"), QStringLiteral("vmess"),
                                              QStringLiteral("trojan"), QStringLiteral("shadowsocks"),
                                              QStringLiteral("socks")};
    return withTransport.contains(protocol);
}

bool ManualServer::hasSecurity() const
{
    // Hysteria has security settings without a choice of transport; wireguard and custom have
    // neither.
    return hasTransport() || protocol == QStringLiteral("hysteria");
}

} // namespace tavrine
