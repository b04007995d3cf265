// The tweaks record of a connection or a delay test, from the connection
// options' routing decision and local proxies and the settings.
#pragma once

#include "engine/steps/ConfigTweaks.h"
#include "model/Models.h"

namespace tavrine {

class ConnectionOptions;

// The profile may be null (no routing profile then). Builds the extra local
// proxies in every mode, so generated credentials exist even when the mode
// leaves the proxies out.
ConfigTweaks configTweaks(ConnectionOptions &options, const Settings &settings, const Profile *profile,
                          bool forDelayTest);

} // namespace tavrine
