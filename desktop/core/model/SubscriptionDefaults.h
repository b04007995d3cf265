// What a subscription download uses where the subscription has no value of
// its own. The repository's built-in values stand until the controller binds
// the hook to the settings.
#pragma once

#include "identity/DeviceIdentity.h"
#include "model/Models.h"

namespace tavrine {

struct SubscriptionDefaults {
    bool sendHwid = true;
    DeviceIdentity device; // the user's replacement device data; empty fields keep the machine's
    int timeoutSeconds = 15;
    ServerSort sort = ServerSort::None; // read by the server list, not the repository
    bool rejectDuplicates = true;
};

} // namespace tavrine
