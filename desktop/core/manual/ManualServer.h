// The hand-entry server form: its fields with their defaults, the option
// lists the window offers, the reasons a form is refused (Russian and English)
// and the conversion of a filled form into a whole engine configuration.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <vector>

namespace tavrine {

// A Russian and English pair of one user-facing text.
struct TextPair {
    const char *ru;
    const char *en;
};

class ManualServer {
public:
    enum Problem {
        None = 0,
        Address = 1,
        Port = 2,
        Required = 3,
        WireGuardKeys = 4,
        Number = 5,
        Json = 6,
    };

    // One member per form field, named after its map key.
    QString protocol = QStringLiteral("vless");
    QString name;
    QString address;
    QString port = QStringLiteral("443");
    QString secret;
    QString flow;
    QString encryption;
    QString user;
    bool uot = false;
    QString secretKey;
    QString localAddress = QStringLiteral("10.0.0.2/32");
    QString peerPublicKey;
    QString preSharedKey;
    QString reserved;
    QString wgMtu = QStringLiteral("1420");
    QString allowedIps = QStringLiteral("0.0.0.0/0, ::/0");
    QString obfsPassword;
    QString hopPorts;
    QString hopInterval = QStringLiteral("30");
    QString udpIdleTimeout;
    QString network = QStringLiteral("tcp");
    QString headerType = QStringLiteral("none");
    QString host;
    QString path;
    QString xhttpMode = QStringLiteral("auto");
    QString xhttpExtra;
    QString serviceName;
    QString authority;
    bool multiMode = false;
    QString kcpMtu;
    QString kcpTti;
    QString kcpCwndMultiplier;
    QString kcpMaxSendingWindow;
    QString finalMask;
    QString security = QStringLiteral("none");
    QString sni;
    QString fingerprint;
    QString alpn;
    bool allowInsecure = false;
    QString pinnedPeerCertSha256;
    QString verifyPeerCertByName;
    QString echConfigList;
    QString publicKey;
    QString shortId;
    QString spiderX;
    QString mldsa65Verify;
    QString customJson;

    // The window's drop-down values, in the order it shows them.
    static const QStringList Protocols;
    static const QStringList Flows;
    static const QStringList VmessSecurity;
    static const QStringList SsMethods;
    static const QStringList Networks;
    static const QStringList HeaderTypes;
    static const QStringList KcpHeaderTypes;
    static const QStringList XhttpModes;
    static const QStringList Securities;
    static const QStringList Fingerprints;
    static const QStringList Alpns;
    // All of the lists above and each protocol's label, keyed as the form
    // reads them.
    static QVariantMap options();

    // A text field of the window's map: its key and the member it fills.
    struct TextField {
        const char *key;
        QString ManualServer::*member;
    };
    static const std::vector<TextField> &textFields();

    // Starts from the defaults; every known key present in the map replaces
    // its field (numbers as decimal text). Unknown keys are ignored.
    static ManualServer fromMap(const QVariantMap &map);

    // The whole engine configuration as compact JSON with sorted keys, or the
    // empty text with *problem set to the first reason the form is refused.
    QString toConfig(Problem *problem = nullptr) const;

    static TextPair problemTexts(Problem problem);
    static QString problemText(Problem problem, bool russian);
    // The text in the program's current language.
    static QString problemText(Problem problem);

    // Display name of a protocol value; anything unknown is "Custom".
    static QString label(const QString &protocol);

    // Protocols whose outbound carries transport settings / TLS settings.
    bool hasTransport() const;
    bool hasSecurity() const;
};

} // namespace tavrine
