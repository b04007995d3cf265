// The tweaks record of a connection or a delay test, from the connection
// options' routing decision and local proxies and the settings.
#pragma once

#include "engine/TunnelMode.h"
#include "engine/steps/ConfigTweaks.h"
#include "model/Models.h"

#include <optional>

namespace tavrine {

class ConnectionOptions;

// The profile may be null (no routing profile then). Builds the extra local
// proxies in every mode, so generated credentials exist even when the mode
// leaves the proxies out; only the TUN modes carry them. Without a mode,
// the tunnel-mode setting's.
ConfigTweaks configTweaks(ConnectionOptions &options, const Settings &settings, const Profile *profile,
                          bool forDelayTest, std::optional<TunnelMode> mode = std::nullopt);

} // namespace tavrine
