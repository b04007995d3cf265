// The user's connection settings in the form the engine configuration
// needs: tunnel mode, local inbound and proxies with their accounts,
// subscription defaults, provider settings headers, geo download
// User-Agents, and the state the routing of a profile depends on.
// Settings are read at every call and never cached.
#pragma once

#include "engine/LocalInbound.h"
#include "engine/TunnelMode.h"

#include <QString>

namespace tavrine {

class ConnectionOptions
{
public:
    // Why per-app routing cannot be used in this mode, provider and custom
    // template: "provider", "custom", "systemProxy", "proxyOnly", or empty.
    static QString perAppLimit(const QString &mode, const QString &provider, const QString &custom);
    // The User-Agent of geo file downloads for a preset name; unknown
    // presets get the "chrome-win" string.
    static QString geoUserAgent(const QString &preset);
};

} // namespace tavrine
