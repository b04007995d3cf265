// Service mode: tavrine-core as the root system service on its Unix socket.
// It serves root and the users in the users file (checked by the peer's
// credentials on every connection), keeps hold connections that tie a
// tunnel to a desktop program's life, keeps the event ring that heartbeats
// carry, stops a tunnel whose program is gone (the watchdog), restarts into
// an updated core and shuts down in order on SIGTERM and SIGINT.
#pragma once

#include "cmd/tavrine-core/control/ControlSocket.h"
#include "cmd/tavrine-core/control/CoreService.h"
#include "cmd/tavrine-core/service/ServicePaths.h"
#include "cmd/tavrine-core/service/ServiceWatchdog.h"
#include "cmd/tavrine-core/service/SystemNetwork.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tavrine::core {

class SystemService {
public:
    SystemService(CoreService &core, ServicePaths paths, ServiceTimes times, std::unique_ptr<SystemNetwork> network);
    ~SystemService();

    // The start of service mode up to serving: the program-wide state, the
    // state and log folders, the hooks, the socket, the running build and
    // the watchdog. An error when the socket can't be made.
    std::string start(const std::string &executable);
    // Accepts connections until the shut-down sequence has closed the
    // socket and finished; returns the exit code it was given.
    int serve();
    // The shut-down sequence: announce "shutdown", give a beating app time
    // to read it, close the socket, stop the tunnel and give the DNS back.
    // Runs once; later calls return at once.
    void shutdown(const std::string &reason, int exitCode);

    int holdCount() const { return m_holdCount.load(); }

private:
    // Makes the engine and the providers run as the system user of their
    // own; an error when that user is missing and can't be made.
    std::string confineChildren(const std::string &programFolder);
    void hold(int fd, const Request &request);
    void afterHandle(const Request &request, const Reply &reply);
    void watchdogLoop();
    void stopTunnel(const std::string &reason);
    void awaitPulseAfter(std::chrono::system_clock::time_point after, std::chrono::milliseconds limit);
    bool stopping() const;

    CoreService &m_core;
    const ServicePaths m_paths;
    const ServiceTimes m_times;
    std::unique_ptr<SystemNetwork> m_network;
    std::unique_ptr<ControlSocket> m_socket;
    std::atomic<int> m_holdCount {0};
    std::atomic<int64_t> m_lastRequestNs {0}; // wall clock, since the epoch
    std::thread m_watchdog;

    // The end of the last hold and the watchdog can both find the app gone:
    // one of them stops the tunnel, the other finds it stopped.
    std::mutex m_tunnelStop;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stopping = false;
    std::optional<int> m_exitCode;
};

// `tavrine-core -service`: returns the exit code, or sets error when the
// service can't start (not root, no socket).
int runService(std::string &error);

} // namespace tavrine::core
