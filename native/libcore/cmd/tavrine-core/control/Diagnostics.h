// The diagnostic methods of the control protocol: geo files, interceptors,
// and (as they come) delay, ping and the relay. The request dispatch hands
// these methods here.
#pragma once

#include "delay/DelayMeter.h"
#include "cmd/tavrine-core/control/GeoFiles.h"
#include "cmd/tavrine-core/control/Interceptors.h"
#include "cmd/tavrine-core/control/Ping.h"
#include "cmd/tavrine-core/control/Protocol.h"
#include "delay/Relay.h"

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace tavrine::core {

class CoreService;

class Diagnostics {
public:
    explicit Diagnostics(CoreService &service);

    bool handles(const std::string &method) const;
    // Runs the method; its error, or its result in result.
    std::string call(const Request &request, std::optional<Json> &result);

    // The system service's configuration sanitizer (delay and relay run
    // only sanitized configurations there).
    std::function<std::string(const std::string &config, std::string &out)> sanitize;

    GeoLimits geoLimits;
    Interceptors interceptors;
    delay::RelayTable relays;
    delay::DelayMeter delays {delay::DelayMeter::Options {}};
    Ping ping;

private:
    using Method = std::string (Diagnostics::*)(const Request &, std::optional<Json> &);
    static const std::map<std::string, Method> &methods();

    std::string geo(const Request &request, std::optional<Json> &result);
    std::string geoRemove(const Request &request, std::optional<Json> &result);
    std::string listInterceptors(const Request &request, std::optional<Json> &result);
    std::string stopInterceptors(const Request &request, std::optional<Json> &result);
    std::string delay(const Request &request, std::optional<Json> &result);
    std::string tcping(const Request &request, std::optional<Json> &result);
    std::string icmp(const Request &request, std::optional<Json> &result);
    std::string relay(const Request &request, std::optional<Json> &result);
    std::string relayStop(const Request &request, std::optional<Json> &result);

    // The configuration as the system service may run it.
    std::string sanitized(const std::string &config, std::string &out) const;

    GeoPlaces places(const Request &request) const;

    CoreService &m_service;
};

} // namespace tavrine::core
