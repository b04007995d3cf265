/*
 * Turns stored settings into the values an engine configuration is built from. Both
 * proxyModeInbound and localProxy combine ports from the settings with accounts from
 * inboundAccount, which may go on to autoProxyCredentials and so write to the settings. routingFor
 * depends instead on the store and hook assigned from outside, and yields nothing while the store
 * is null. configTweaks passes this object on to the free function that assembles the record.
 */
#include "engine/ConnectionOptions.h"

#include "model/Version.h"
#include "engine/Credentials.h"
#include "engine/EngineConfigBuilder.h"
#include "engine/steps/ConnectionTweaks.h"
#include "settings/Settings.h"

#include <QHash>

namespace tavrine {

namespace {

bool isHttp(const QString &kind)
{
    return kind == QLatin1String("http");
}

} // namespace

ConnectionOptions::ConnectionOptions(Settings &settings)
    : m_settings(settings)
{ }

TunnelMode ConnectionOptions::tunnelMode() const
{
    if (modeOverride)
        return *modeOverride;
    return TunnelMode::fromName(m_settings.text(SettingsKey::DesktopTunnelMode));
}

LocalInbound ConnectionOptions::proxyModeInbound(const Profile *profile)
{
    // Asking for the account can generate and store credentials on first use, which is why this
    // method and localProxy are not const.
    const ProxyAccount account = inboundAccount(QStringLiteral("socks"), profile);
    LocalInbound in;
    in.kind = LocalInbound::ProxySocks;
    in.port = m_settings.number(SettingsKey::LocalSocksPort);
    in.user = account.user;
    in.password = account.password;
    in.allowLan = m_settings.flag(SettingsKey::AllowLan);
    return in;
}

std::optional<LocalProxy> ConnectionOptions::localProxy(const Profile *profile)
{
    LocalProxy proxy;
    const ProxyAccount socks = inboundAccount(QStringLiteral("socks"), profile);
    proxy.socks = ProxyInbound {m_settings.number(SettingsKey::LocalSocksPort), socks.user, socks.password};
    // The HTTP account is requested only when the proxy is switched on, so AUTO credentials are
    // not generated for a proxy that will not run.
    if (m_settings.flag(SettingsKey::LocalHttp)) {
        const ProxyAccount http = inboundAccount(QStringLiteral("http"), profile);
        proxy.http = ProxyInbound {m_settings.number(SettingsKey::LocalHttpPort), http.user, http.password};
    }
    proxy.allowLan = m_settings.flag(SettingsKey::AllowLan);
    return proxy;
}

ProxyAccount ConnectionOptions::inboundAccount(const QString &kind, const Profile *profile)
{
    // Anything but "socks" reads the HTTP proxy's settings.
    const bool socks = kind == QLatin1String("socks");
    const QString mode = m_settings.text(socks ? SettingsKey::SocksAuth : SettingsKey::HttpAuth);
    if (mode == QLatin1String("MANUAL")) {
        if (socks)
            return {m_settings.text(SettingsKey::LocalProxyUser), m_settings.text(SettingsKey::LocalProxyPassword)};
        return {m_settings.text(SettingsKey::HttpUser), m_settings.text(SettingsKey::HttpPassword)};
    }
    if (mode == QLatin1String("FROM_JSON")) {
        // A server with its own JSON never gets the generated pair: if no inbound of this kind
        // names a user, the account is empty. Generated credentials stand in only when there is no
        // profile or it has no JSON.
        if (profile && !profile->engineJson.isEmpty())
            return EngineConfigBuilder::jsonInboundAccount(profile->engineJson, kind).value_or(ProxyAccount {});
        return autoProxyCredentials(kind);
    }
    if (mode == QLatin1String("AUTO"))
        return autoProxyCredentials(kind);
    // Any other mode value means an empty user and password.
    return {};
}

ProxyAccount ConnectionOptions::autoProxyCredentials(const QString &kind)
{
    const bool http = isHttp(kind);
    const QLatin1String userKey = http ? SettingsKey::AutoHttpUser : SettingsKey::AutoProxyUser;
    const QLatin1String passwordKey = http ? SettingsKey::AutoHttpPassword : SettingsKey::AutoProxyPassword;
    // The user alone marks whether the pair exists. Once it is set, both values are returned as
    // stored, even if the password is empty; clearing the user makes the next call replace both.
    if (m_settings.text(userKey).isEmpty()) {
        // The user last: its change announces the pair, which must be whole by then.
        m_settings.set(passwordKey, randomAlphanumeric(GeneratedPasswordLength));
        m_settings.set(userKey, GeneratedUserPrefix + randomAlphanumeric(GeneratedUserRandomLength));
    }
    return {m_settings.text(userKey), m_settings.text(passwordKey)};
}

SubscriptionDefaults ConnectionOptions::subscriptionDefaults() const
{
    SubscriptionDefaults d;
    d.sendHwid = m_settings.flag(SettingsKey::SubSendHwid);
    d.device = m_settings.customDevice();
    d.timeoutSeconds = m_settings.number(SettingsKey::SubTimeout);
    // A sort name that is not recognised falls back to no sorting.
    d.sort = serverSortFromName(m_settings.text(SettingsKey::SubSort)).value_or(ServerSort::None);
    d.rejectDuplicates = m_settings.flag(SettingsKey::RejectDuplicates);
    return d;
}

ConfigTweaks ConnectionOptions::configTweaks(const Profile *profile, bool forDelayTest, std::optional<TunnelMode> mode)
{
    // The namespace qualifier is needed: inside the class the plain name would find this member,
    // not the free function.
    return tavrine::configTweaks(*this, m_settings, profile, forDelayTest, mode);
}

QString ConnectionOptions::ownerOf(const Profile &profile)
{
    return profile.subscriptionId.isEmpty() ? RoutingStore::ServerList : profile.subscriptionId;
}

// Each test can only rule routing out, and nullopt means the connection gets no routing profile.
// Besides the switches, the owner must exist in the store and its selected entry must be found and
// available.
std::optional<ActiveRouting> ConnectionOptions::routingFor(const Profile *profile) const
{
    if (!profile || !routingStore || skipRouting)
        return std::nullopt;
    const QString ownerId = ownerOf(*profile);
    const RoutingOwner *owner = routingStore->owner(ownerId);
    // Checked apart from enabled, because the jsonOwner hook below can make up for a disabled
    // owner but not for this flag.
    if (!owner || owner->providerRoutingDisabled)
        return std::nullopt;
    // The hook is tested before the call, since calling an empty std::function throws.
    if (!owner->enabled && !(jsonOwner && jsonOwner(ownerId)))
        return std::nullopt;
    const RoutingEntry *entry = owner->find(owner->selected);
    if (!entry || entry->notAvailable)
        return std::nullopt;
    // The entry is copied, so the result does not point into the store and stays valid if the
    // store changes later.
    return ActiveRouting {*entry, ownerId, !profile->engineJson.isEmpty()};
}

// The tunnel mode is checked before the provider and so wins when both apply: SYSTEM_PROXY with
// TUN2PROXY gives "systemProxy", not "provider".
QString ConnectionOptions::perAppLimit(const QString &mode, const QString &provider, const QString &custom)
{
    switch (TunnelMode::fromName(mode).value()) {
    case TunnelMode::SYSTEM_PROXY:
        return QStringLiteral("systemProxy");
    case TunnelMode::PROXY_ONLY:
        return QStringLiteral("proxyOnly");
    default:
        break;
    }
    if (provider == QLatin1String("TUN2PROXY"))
        return QStringLiteral("provider");
    // A custom template of nothing but whitespace counts as none, so SINGBOX is then not limited.
    if (provider == QLatin1String("SINGBOX") && !custom.trimmed().isEmpty())
        return QStringLiteral("custom");
    return {};
}

QString ConnectionOptions::geoUserAgent(const QString &preset)
{
    // Built on the first call and shared by later ones.
    static const QHash<QString, QString> table = {
        {QStringLiteral("chrome-win"),
         QStringLiteral("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                        "Chrome/139.0.0.0 Safari/537.36")},
        {QStringLiteral("chrome-android"),
         QStringLiteral("Mozilla/5.0 (Linux; Android 14; K) AppleWebKit/537.36 (KHTML, like Gecko) "
                        "Chrome/139.0.0.0 Mobile Safari/537.36")},
        {QStringLiteral("safari-mac"),
         QStringLiteral("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like "
                        "Gecko) Version/18.5 Safari/605.1.15")},
        {QStringLiteral("safari-ios"),
         QStringLiteral("Mozilla/5.0 (iPhone; CPU iPhone OS 18_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, "
                        "like Gecko) Version/18.5 Mobile/15E148 Safari/604.1")},
        {QStringLiteral("firefox"),
         QStringLiteral("Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:142.0) Gecko/20100101 Firefox/142.0")},
        {QStringLiteral("tavrine"), QStringLiteral("Tavrine/") + QLatin1String(AppVersion)},
    };
    const auto it = table.constFind(preset);
    // The fallback reads the same table, so the "chrome-win" entry must stay; without it an
    // unknown preset would give an empty string.
    return it != table.cend() ? *it : table.value(QStringLiteral("chrome-win"));
}

} // namespace tavrine
