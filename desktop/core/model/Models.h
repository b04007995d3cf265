// The records of what the user has: servers as share links describe them
// (Outbound), server rows (Profile), provider subscriptions (Subscription),
// what one download says about a subscription (SubscriptionMeta), what a
// parser makes of one server (ImportedServer) and the whole stored set
// (StoredData), with their lenient JSON reading and sparse JSON writing.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

namespace tavrine {

// The numbers are positions in the name tables of Models.cpp, and protocolFromName() casts a
// position back to the enum, so a new value needs its table entry at the same place.
enum class Protocol { Vless = 0, Vmess = 1, Trojan = 2, Shadowsocks = 3 };
enum class AutoConnectType { LastUsed = 0, LowestDelay = 1, Random = 2 };
enum class ServerSort { None = 0, Ping = 1, Name = 2 };

QString protocolName(Protocol p);
// For display; it differs from the stored name only in letter case, as "VMess" does from "VMESS".
QString protocolLabel(Protocol p);
// The match is exact and case-sensitive, so the display label "Trojan" is not accepted where
// "TROJAN" is.
std::optional<Protocol> protocolFromName(const QString &name);
QString autoConnectTypeName(AutoConnectType t);
// Text that matches no name gives LastUsed, so there is no way to tell a bad name from a stored
// default.
AutoConnectType autoConnectTypeFromName(const QString &name);
QString serverSortName(ServerSort s);
std::optional<ServerSort> serverSortFromName(const QString &name);

// One server's connection settings. The defaulted operator== takes in a new field by itself, but
// the JSON form does not: the field must also be added in ModelsJson.cpp or it is lost on saving.
struct Outbound {
    Protocol protocol = Protocol::Vless;
    QString address;
    int port = 0;
    QString credential;
    QString encryption;
    QString flow;
    // Stored records leave out "tcp" here and "none" below, and a missing key reads as the
    // default, so a changed default would change the meaning of records already saved.
    QString network = QStringLiteral("tcp");
    QString security = QStringLiteral("none");
    QString sni;
    QString fingerprint;
    QStringList alpn;
    bool allowInsecure = false;
    QString pinnedPeerCertSha256;
    QString verifyPeerCertByName;
    QString publicKey;
    QString shortId;
    QString spiderX;
    QString headerType;
    QString host;
    QString path;
    QString serviceName;
    QString mode;
    QString authority;
    QString xhttpExtra;

    bool operator==(const Outbound &other) const = default;

    QJsonObject toJson() const;
    static Outbound fromJson(const QJsonObject &o);
};

// One server row. It may hold an outbound, engine JSON, both or neither, and summary() copes with
// each.
struct Profile {
    QString id;
    QString name;
    QString subscriptionId;
    std::optional<Outbound> outbound;
    QString engineJson;
    // Kept apart from the outbound's address, since the two may differ; the same holds for the
    // port.
    QString address;
    int port = 0;
    QString description;
    // Shown by summary() only when there is no outbound.
    QString transport;

    bool operator==(const Profile &other) const = default;

    // The second line of the server's row, e.g. "VLESS / TCP / REALITY".
    QString summary() const;

    QJsonObject toJson() const;
    static Profile fromJson(const QJsonObject &o);
};

// Carries the fields of Profile except the ids, and has no JSON form of its own.
struct ImportedServer {
    QString name;
    std::optional<Outbound> outbound;
    QString engineJson;
    QString address;
    int port = 0;
    QString description;
    QString transport;
};

struct SubscriptionInfo {
    QString text;
    QString color = QStringLiteral("blue");
    QString buttonText;
    QString buttonUrl;

    bool operator==(const SubscriptionInfo &other) const = default;

    QJsonObject toJson() const;
    static SubscriptionInfo fromJson(const QJsonObject &o);
};

// One subscription with its settings. Plain fields have a default that is left out of the JSON;
// optional fields keep "not set" apart from a value that happens to equal a default.
struct Subscription {
    QString id;
    QString url;
    QString name;
    qint64 updatedAt = 0;
    qint64 upload = 0;
    qint64 download = 0;
    qint64 total = 0;
    qint64 expire = 0;
    int updateIntervalHours = 0;
    QString supportUrl;
    QString webPageUrl;
    QString announce;
    bool pingOnOpen = false;
    QString pingResult;
    QString pingColor;
    QString customName;
    bool pinned = false;
    bool hideSettings = false;
    bool encrypted = false;
    // Three states: unset, true and false. A reader must test for presence before the value, or an
    // explicit false looks the same as no choice.
    std::optional<bool> hideSettingsByUser;
    std::optional<bool> encryptedByUser;
    bool allowInsecure = false;
    bool hwidInCookie = false;
    std::optional<bool> sendHwid;
    // Starts true, as routingEnabled does, so it is false that gets written to the JSON.
    bool autoUpdate = true;
    int autoUpdateHours = 0;
    bool updateOnOpen = false;
    // An absent sort differs from a present ServerSort::None, which is stored as "NONE".
    std::optional<ServerSort> sort;
    std::optional<int> requestTimeoutSeconds;
    bool routingEnabled = true;
    QString routingProfileId;
    bool hwidRequired = false;
    bool autoConnect = false;
    AutoConnectType autoConnectType = AutoConnectType::LastUsed;
    bool expireNotify = false;
    bool expireBanner = false;
    QString renewUrl;
    std::optional<SubscriptionInfo> info;
    QString fallbackUrl;
    QString userAgent;
    bool userAgentByProvider = false;
    std::optional<bool> notifyUpdates;
    QString deviceHwid;
    QString deviceOs;
    QString deviceOsVersion;
    QString deviceModel;

    bool operator==(const Subscription &other) const = default;

    // The name to show: the user's own name unless it is blank.
    QString title() const;

    QJsonObject toJson() const;
    static Subscription fromJson(const QJsonObject &o);
};

// Many settings that are plain in Subscription are optional here, so a download that says nothing
// about one can be told from a download that turns it off.
struct SubscriptionMeta {
    std::optional<QString> title;
    qint64 upload = 0;
    qint64 download = 0;
    qint64 total = 0;
    qint64 expire = 0;
    int updateIntervalHours = 0;
    QString supportUrl;
    QString webPageUrl;
    QString announce;
    std::optional<bool> pingOnOpen;
    std::optional<bool> hideSettings;
    std::optional<bool> encrypted;
    std::optional<bool> pinned;
    std::optional<QString> pingResult;
    std::optional<QString> pingColor;
    std::optional<ServerSort> sort;
    std::optional<bool> updateOnOpen;
    std::optional<bool> autoUpdate;
    std::optional<int> requestTimeoutSeconds;
    std::optional<bool> routingEnabled;
    std::optional<QString> routing;
    QStringList routingLinks;
    bool expandNow = false;
    std::optional<bool> autoConnect;
    std::optional<AutoConnectType> autoConnectType;
    std::optional<bool> expireNotify;
    std::optional<bool> expireBanner;
    std::optional<QString> renewUrl;
    std::optional<SubscriptionInfo> info;
    std::optional<QString> newUrl;
    std::optional<QString> newDomain;
    std::optional<QString> fallbackUrl;
    std::optional<QString> userAgent;
    std::optional<bool> alwaysHwid;
    QMap<QString, QString> headers;
};

// The whole stored set. Nothing here keeps ids unique or checks that selectedProfileId names a
// profile in the list, so a lookup by it can give nullptr.
struct StoredData {
    QList<Subscription> subscriptions;
    QList<Profile> profiles;
    QString selectedProfileId;

    bool operator==(const StoredData &other) const = default;

    // The first profile with exactly this id, or nullptr.
    const Profile *profile(const QString &id) const;
    // The pointer goes into the list's own storage: adding or removing profiles can leave it
    // dangling, so look the profile up again after such a change.
    Profile *profile(const QString &id);

    QJsonObject toJson() const;
    static StoredData fromJson(const QJsonObject &o);
};

} // namespace tavrine
