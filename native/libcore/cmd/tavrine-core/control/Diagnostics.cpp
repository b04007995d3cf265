/*
 * Maps request names to handlers and carries out geo file, interceptor, delay, ping and relay
 * requests through the helper objects it owns. call() looks the name up in the table of methods()
 * and runs the member found there; a handler returns an error text, empty on success, and sets a
 * result only on success. Configurations for delay and relay pass through sanitized() first, and
 * the folders for geo files come from places(). The object keeps a reference to the service, which
 * must outlive it.
 */
#include "cmd/tavrine-core/control/Diagnostics.h"

#include "cmd/tavrine-core/control/CoreService.h"
#include "cmd/tavrine-core/control/ServiceLog.h"

#include <map>

namespace tavrine::core {

namespace { } // namespace

const std::map<std::string, Diagnostics::Method> &Diagnostics::methods()
{
    // Built once, on first use, and constant afterwards, so concurrent lookups need no lock. A new
    // method needs an entry here to be reachable, since handles() and call() both read this table.
    static const std::map<std::string, Method> table = {
        {"geo", &Diagnostics::geo},
        {"geoRemove", &Diagnostics::geoRemove},
        {"interceptors", &Diagnostics::listInterceptors},
        {"stopInterceptors", &Diagnostics::stopInterceptors},
        {"delay", &Diagnostics::delay},
        {"tcping", &Diagnostics::tcping},
        {"icmp", &Diagnostics::icmp},
        {"relay", &Diagnostics::relay},
        {"relayStop", &Diagnostics::relayStop},
    };
    return table;
}

Diagnostics::Diagnostics(CoreService &service)
    : relays(service.engine)
    , m_service(service)
{
    // The engine is asked at each call rather than once here, so the answer fits its state at that
    // moment.
    ping.controls = [&engine = service.engine] { return engine.directSocketControls(); };
    ping.log = [](const std::string &line) { serviceLog(line); };
    // Captures this, so the object must stay at the address where it was built.
    ping.measureDelay = [this](const DelayRequest &r, std::string &error) { return delays.measure(r, error); };
}

bool Diagnostics::handles(const std::string &method) const
{
    return methods().count(method) > 0;
}

std::string Diagnostics::call(const Request &request, std::optional<Json> &result)
{
    const auto it = methods().find(request.method);
    if (it == methods().end())
        return "unknown method " + request.method;
    return (this->*(it->second))(request, result);
}

GeoPlaces Diagnostics::places(const Request &request) const
{
    // Both sets of folders are filled in; downloadGeo() and removeGeo() choose by serviceMode, and
    // in service mode they ignore the request's dir and assetDir.
    GeoPlaces p;
    p.serviceMode = m_service.state.serviceMode;
    p.geoRoot = m_service.state.geoRoot;
    p.defaultAssetDir = m_service.defaultAssetDir();
    p.dir = request.dir;
    p.assetDir = request.assetDir;
    return p;
}

std::string Diagnostics::geo(const Request &request, std::optional<Json> &result)
{
    GeoRequest geo;
    geo.profileId = request.profileId;
    geo.geoipUrl = request.geoipUrl;
    geo.geositeUrl = request.geositeUrl;
    geo.userAgent = request.userAgent;
    geo.proxy = request.proxy;
    std::string folder;
    if (auto e = downloadGeo(geo, places(request), geoLimits, folder); !e.empty())
        return e;
    result = Json {{"dir", folder}};
    return {};
}

std::string Diagnostics::geoRemove(const Request &request, std::optional<Json> &)
{
    return removeGeo(request.profileId, places(request));
}

std::string Diagnostics::listInterceptors(const Request &, std::optional<Json> &result)
{
    Json r;
    if (auto e = interceptors.list(r); !e.empty())
        return e;
    result = std::move(r);
    return {};
}

std::string Diagnostics::stopInterceptors(const Request &request, std::optional<Json> &result)
{
    Json r;
    if (auto e = interceptors.stopAll(r, request.peerUid); !e.empty())
        return e;
    result = std::move(r);
    return {};
}

std::string Diagnostics::sanitized(const std::string &config, std::string &out) const
{
    // out starts as a copy, so outside service mode the configuration goes through unchanged.
    out = config;
    if (!m_service.state.serviceMode || !sanitize)
        return {};
    return sanitize(config, out);
}

std::string Diagnostics::delay(const Request &request, std::optional<Json> &result)
{
    DelayRequest delay;
    if (auto e = sanitized(request.config, delay.config); !e.empty())
        return e;
    delay.url = request.url;
    delay.timeoutMs = request.timeoutMs;
    delay.httpMethod = request.httpMethod;
    delay.mode = request.mode;
    std::string error;
    // With everyAddress the work goes through ping, which has delays.measure() as its measureDelay
    // hook. Success is judged by the error text, not by the value of ms.
    const int64_t ms = request.everyAddress ? ping.delayEveryAddress(delay, error) : delays.measure(delay, error);
    if (!error.empty())
        return error;
    result = Json {{"ms", ms}};
    return {};
}

std::string Diagnostics::tcping(const Request &request, std::optional<Json> &result)
{
    std::string error;
    const int64_t ms = ping.tcpPing(request.host, request.port, request.timeoutMs, error);
    if (!error.empty())
        return error;
    result = Json {{"ms", ms}};
    return {};
}

std::string Diagnostics::icmp(const Request &request, std::optional<Json> &result)
{
    std::string error;
    const int64_t ms = ping.icmpPing(request.host, request.timeoutMs, error);
    if (!error.empty())
        return error;
    result = Json {{"ms", ms}};
    return {};
}

std::string Diagnostics::relay(const Request &request, std::optional<Json> &result)
{
    std::string config;
    // The relay is started from the sanitized copy, never from request.config itself.
    if (auto e = sanitized(request.config, config); !e.empty())
        return e;
    Json reply;
    if (auto e = relays.start(config, reply); !e.empty())
        return e;
    result = std::move(reply);
    return {};
}

std::string Diagnostics::relayStop(const Request &request, std::optional<Json> &)
{
    // Neither an error nor a result is given, so the reply can't tell whether that relay was
    // running.
    relays.stop(request.relay);
    return {};
}

} // namespace tavrine::core
