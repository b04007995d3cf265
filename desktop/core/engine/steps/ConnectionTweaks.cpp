#include "engine/steps/ConnectionTweaks.h"

#include "engine/ConnectionOptions.h"

namespace tavrine {

ConfigTweaks configTweaks(ConnectionOptions &options, const Settings &settings, const Profile *profile,
                          bool forDelayTest, std::optional<TunnelMode> mode)
{
    TweakInputs in;
    in.forDelayTest = forDelayTest;
    if (!forDelayTest) {
        // A whole engine configuration keeps its own routing; its profile
        // only names the geo folder the core service uses.
        if (const auto active = options.routingFor(profile); active && !active->jsonServer) {
            in.routing = active->entry.profile;
            in.geoDir = options.geoDirOf(active->entry.profile.id);
        }
        const std::optional<LocalProxy> proxies = options.localProxy(profile);
        if (mode.value_or(options.tunnelMode()).usesTun())
            in.localProxy = proxies;
    }
    return configTweaksFrom(settings, in);
}

} // namespace tavrine
