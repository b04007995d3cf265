/*
 * Merges the headers of one download into a copy of the stored subscription. Some fields are
 * overwritten every time, others change only when the provider sent a value. Where the user has a
 * choice of their own it is applied after the provider's, so the order of those lines decides who
 * wins.
 */
#include "importer/ProviderHeaders.h"

namespace tavrine::ProviderHeaders {

namespace {

// A value that wasn't sent leaves the field as it was stored.
template <typename T> void takeIfGiven(T &field, const std::optional<T> &value)
{
    if (value)
        field = *value;
}

} // namespace

Subscription apply(const Subscription &subscription, const SubscriptionMeta &meta, qint64 now)
{
    Subscription s = subscription;
    if (meta.title && !meta.title->trimmed().isEmpty())
        s.name = *meta.title;
    s.url = movedUrl(s.url, meta);
    s.updatedAt = now;

    // These take whatever this download brought, so nothing from an earlier one is kept when a
    // header is missing.
    s.upload = meta.upload;
    s.download = meta.download;
    s.total = meta.total;
    s.expire = meta.expire;
    s.updateIntervalHours = meta.updateIntervalHours;
    s.supportUrl = meta.supportUrl;
    s.webPageUrl = meta.webPageUrl;
    s.announce = meta.announce;

    takeIfGiven(s.pingOnOpen, meta.pingOnOpen);
    takeIfGiven(s.pingResult, meta.pingResult);
    takeIfGiven(s.pingColor, meta.pingColor);
    takeIfGiven(s.hideSettings, meta.hideSettings);
    // Must follow the provider's value, or that would override the user's choice.
    takeIfGiven(s.hideSettings, s.hideSettingsByUser);
    // Once the provider hid the address it stays hidden; only the user's own
    // choice can reveal it again.
    if (!s.encrypted)
        takeIfGiven(s.encrypted, meta.encrypted);
    takeIfGiven(s.encrypted, s.encryptedByUser);
    takeIfGiven(s.pinned, meta.pinned);
    if (meta.sort)
        s.sort = meta.sort;
    takeIfGiven(s.updateOnOpen, meta.updateOnOpen);
    takeIfGiven(s.autoUpdate, meta.autoUpdate);
    if (meta.requestTimeoutSeconds)
        s.requestTimeoutSeconds = meta.requestTimeoutSeconds;
    takeIfGiven(s.routingEnabled, meta.routingEnabled);
    takeIfGiven(s.autoConnect, meta.autoConnect);
    takeIfGiven(s.autoConnectType, meta.autoConnectType);
    takeIfGiven(s.expireNotify, meta.expireNotify);
    takeIfGiven(s.expireBanner, meta.expireBanner);
    takeIfGiven(s.renewUrl, meta.renewUrl);
    s.info = meta.info;
    takeIfGiven(s.fallbackUrl, meta.fallbackUrl);
    takeIfGiven(s.userAgent, meta.userAgent);
    // Set anew on each download, so it turns false when the header is missing although the stored
    // userAgent stays.
    s.userAgentByProvider = meta.userAgent.has_value();
    // A true value switches on both fields. A false one clears only hwidRequired and leaves
    // sendHwid as it was.
    if (meta.alwaysHwid) {
        s.hwidRequired = *meta.alwaysHwid;
        if (*meta.alwaysHwid)
            s.sendHwid = true;
    }
    return s;
}

QString movedUrl(const QString &url, const SubscriptionMeta &meta)
{
    // A whole new address wins over a new domain when both were sent.
    if (meta.newUrl)
        return *meta.newUrl;
    if (!meta.newDomain)
        return url;
    const qsizetype sep = url.indexOf(QLatin1String("://"));
    if (sep < 1)
        return url;
    const qsizetype slash = url.indexOf(u'/', sep + 3);
    // All between "://" and the next "/" is replaced, so an old port goes with the old host, and
    // the path from that slash on is kept.
    return url.left(sep + 3) + *meta.newDomain + (slash < 0 ? QString() : url.mid(slash));
}

} // namespace tavrine::ProviderHeaders
