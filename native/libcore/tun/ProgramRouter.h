// Which SOCKS server a new flow goes to: the one for every flow, or, when
// the flow's program is listed by a route, that route's. The program is
// found only while a listed program runs: the socket's owner from the
// kernel's socket diagnostics, then the listed programs' processes alone
// for the one holding it (tens of microseconds). While none runs a flow is
// decided without any look-up.
#pragma once

#include "ForwarderConfig.h"
#include "ProgramTable.h"
#include "ProgramWatch.h"
#include "SocksHandshake.h"

#include <memory>
#include <vector>

namespace tavrine::tun {

class SocketDiagnostics;

class ProgramRouter {
public:
    explicit ProgramRouter(const ForwarderConfig &config);
    ~ProgramRouter();
    ProgramRouter(const ProgramRouter &) = delete;
    ProgramRouter &operator=(const ProgramRouter &) = delete;

    // source is the application's end of the flow.
    const SocksTarget &targetFor(const Endpoint &source, const Endpoint &destination, bool tcp);

private:
    const ForwarderConfig &m_config;
    std::vector<ProgramList> m_lists; // beside the routes
    std::unique_ptr<ProgramWatch> m_watch; // none without routes
    // Kept apart: the system's socket headers clash with lwIP's.
    std::unique_ptr<SocketDiagnostics> m_diagnostics;
};

} // namespace tavrine::tun
