// What a provider's headers do to the stored subscription (merge, move to a
// new address) and, on a subscription's first download, to the program's
// settings.
#pragma once

#include "model/Models.h"

#include <QString>
#include <functional>

namespace tavrine {
class Settings;
}

namespace tavrine::ProviderHeaders {

// A changed copy of `subscription`; `now` is in milliseconds since the epoch.
Subscription apply(const Subscription &subscription, const SubscriptionMeta &meta, qint64 now);

// The subscription's address after a move ("new-url", "new-domain").
QString movedUrl(const QString &url, const SubscriptionMeta &meta);

// Writes the provider settings headers of one download (names lower-cased)
// into `settings`, each only when its value differs; true when a changed
// setting affects a running connection.
bool applyAppSettings(Settings &settings, const QMap<QString, QString> &headers);

} // namespace tavrine::ProviderHeaders

namespace tavrine {

// The provider-headers step of a subscription download: settings headers go
// into the settings when asked, and every download reaches the routing hook
// that the controller binds after construction.
class ProviderHeadersHook {
public:
    explicit ProviderHeadersHook(Settings &settings)
        : m_settings(settings)
    { }

    // A hook set to an empty function is treated as unbound.
    std::function<void(const Subscription &, const SubscriptionMeta &)> onProviderRouting =
        [](const Subscription &, const SubscriptionMeta &) {};

    // Writes the provider settings headers of one download when `apply` is
    // set (true when a changed setting affects a running connection), then
    // hands the download to onProviderRouting whatever `apply` was.
    bool applyProviderHeaders(const Subscription &subscription, const SubscriptionMeta &meta, bool apply);

private:
    Settings &m_settings;
};

} // namespace tavrine
