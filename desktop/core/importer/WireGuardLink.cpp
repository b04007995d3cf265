/*
 * Turns a WireGuard link into an outbound configuration with a single peer. The link is split
 * once, then each setting is looked up under several spellings of its parameter name. Host, port
 * and both keys are required, while allowed addresses, the local address and the MTU have
 * defaults. A setting that is present but unreadable may reject the whole link, as the MTU does.
 */
#include "importer/ManualLinkParts.h"

#include "importer/Numbers.h"
#include "importer/ShareUrl.h"

#include <QRegularExpression>

namespace tavrine::ManualLinks {

namespace {

// The reserved bytes: decimal numbers 0..255 separated by ",", or else
// standard base64. Nothing when a number is out of range; an empty list when
// the text is neither form.
std::optional<QList<int>> reservedBytes(const QString &value)
{
    QList<int> bytes;
    if (value.isEmpty())
        return bytes;
    for (const QString &piece : value.split(u',')) {
        const auto number = decimalInt64(piece.trimmed());
        // The first piece that is no number switches the whole value to base64 and drops the
        // numbers gathered so far. "AQID" gives 1, 2, 3, while "1,2,x" fails the pattern because
        // of its commas and gives an empty list.
        if (!number) {
            bytes.clear();
            static const QRegularExpression standard(QStringLiteral("^[A-Za-z0-9+/]*=*$"));
            const QString text = value.trimmed();
            if (!standard.match(text).hasMatch())
                return bytes;
            const auto decoded =
                QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
            if (decoded) {
                // The cast through quint8 keeps bytes above 127 positive where char is signed:
                // 0xFF must become 255, not -1.
                for (char c : decoded.decoded)
                    bytes.append(int(quint8(c)));
            }
            return bytes;
        }
        if (*number < 0 || *number > 255)
            return std::nullopt;
        bytes.append(int(*number));
    }
    return bytes;
}

} // namespace

std::optional<LinkConfig> wireGuard(QStringView link)
{
    using jsontext::Object;
    const Parts parts = split(link);
    const int port = portNumber(parts.port);
    if (parts.host.trimmed().isEmpty() || port == 0)
        return std::nullopt;

    // The user part of the link wins; the query is asked only when that part is blank.
    QString privateKey = ShareUrl::decode(parts.user).trimmed();
    if (privateKey.isEmpty())
        privateKey =
            param(parts, {QStringLiteral("privatekey"), QStringLiteral("private_key"), QStringLiteral("secretkey")});
    const QString publicKey =
        param(parts,
              {QStringLiteral("publickey"), QStringLiteral("public_key"), QStringLiteral("peer_public_key"),
               QStringLiteral("peerpublickey"), QStringLiteral("pbk")});
    if (privateKey.isEmpty() || publicKey.isEmpty())
        return std::nullopt;

    // An empty list passes this test and merely omits the setting below; only an out-of-range
    // number such as 300 rejects the link.
    const auto reserved = reservedBytes(param(parts, {QStringLiteral("reserved")}));
    if (!reserved)
        return std::nullopt;

    // An IPv6 host gets its brackets back, or its colons would run into the port's: "2001:db8::1"
    // with 51820 becomes "[2001:db8::1]:51820".
    const QString endpointHost = parts.host.contains(u':') ? u'[' + parts.host + u']' : parts.host;
    const QString endpoint = endpointHost + u':' + QString::number(port);
    Object peer;
    peer.text(QLatin1String("publicKey"), publicKey).text(QLatin1String("endpoint"), endpoint);
    const QString preShared =
        param(parts, {QStringLiteral("presharedkey"), QStringLiteral("pre_shared_key"), QStringLiteral("psk")});
    if (!preShared.isEmpty())
        peer.text(QLatin1String("preSharedKey"), preShared);
    QString allowed = param(parts, {QStringLiteral("allowedips"), QStringLiteral("allowed_ips")});
    // Without a list, the peer is allowed every IPv4 and IPv6 address.
    if (allowed.isEmpty())
        allowed = QStringLiteral("0.0.0.0/0, ::/0");
    peer.raw(QLatin1String("allowedIPs"), jsontext::strings(list(allowed)));

    QString address = param(parts,
                            {QStringLiteral("address"), QStringLiteral("ip"), QStringLiteral("local_address"),
                             QStringLiteral("localaddress")});
    if (address.isEmpty())
        address = QStringLiteral("10.0.0.2/32");

    QString mtuText = param(parts, {QStringLiteral("mtu")});
    if (mtuText.isEmpty())
        mtuText = QStringLiteral("1420");
    // The default covers only a missing MTU; text that is no number rejects the link.
    const auto mtu = decimalInt32(mtuText);
    if (!mtu)
        return std::nullopt;

    Object settings;
    settings.text(QLatin1String("secretKey"), privateKey)
        .raw(QLatin1String("address"), jsontext::strings(list(address)))
        .raw(QLatin1String("peers"), jsontext::values({peer.json()}))
        .number(QLatin1String("mtu"), *mtu);
    if (!reserved->isEmpty())
        settings.raw(QLatin1String("reserved"), jsontext::numbers(*reserved));

    Object outbound;
    outbound.text(QLatin1String("protocol"), u"wireguard").object(QLatin1String("settings"), settings);
    // Read back from the endpoint as any configuration's would be.
    return config(parts.name, parts.host, port, std::move(outbound),
                  json::endpointAddress(endpoint).value_or(ServerAddress {}), QStringLiteral("WIREGUARD / UDP"));
}

} // namespace tavrine::ManualLinks
