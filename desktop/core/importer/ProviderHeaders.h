// What a provider's headers do to the stored subscription (merge, move to a
// new address) and, on a subscription's first download, to the program's
// settings.
#pragma once

#include "model/Models.h"

#include <QString>

namespace tavrine::ProviderHeaders {

// A changed copy of `subscription`; `now` is in milliseconds since the epoch.
Subscription apply(const Subscription &subscription, const SubscriptionMeta &meta, qint64 now);

// The subscription's address after a move ("new-url", "new-domain").
QString movedUrl(const QString &url, const SubscriptionMeta &meta);

} // namespace tavrine::ProviderHeaders
