// tavrine-core: the core service program. It hosts the proxy engine and
// answers the control protocol, as a child process on standard input and
// output or as the system service on a Unix socket.
//
// Libraries: plain C++20 with the standard library and POSIX; nlohmann-json
// for JSON; gRPC C++ and protobuf for the engine's statistics API; OpenSSL's
// libcrypto for SHA-256. The proxy engine is the tavrine-engine program
// installed beside it, run as a child behind the engine layer of
// tavrine_libcore.
#pragma once

#include "cmd/tavrine-core/control/CpuWatch.h"
#include "cmd/tavrine-core/control/Diagnostics.h"
#include "delay/EngineHost.h"
#include "cmd/tavrine-core/control/Events.h"
#include "cmd/tavrine-core/control/Protocol.h"
#include "tun/SystemChanges.h"
#include "cmd/tavrine-core/tunnel/TunProvider.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavrine::core {

// Program-wide state. Service mode sets it before serving; afterwards only
// setup rewrites the asset folder.
struct ProgramState {
    bool serviceMode = false;
    std::string geoRoot;
    std::string logRoot;
    // The running executable's path as it was at start; the restart check
    // hashes the file that lies there now.
    std::string executable;
    // The restart for an update waits this long so that hello's reply goes
    // out first.
    std::chrono::milliseconds restartDelay {300};
    // Replaceable steps of start and of every stop; the defaults do nothing.
    std::function<std::string(const std::string &config, std::string &out)> configHook;
    std::function<std::string(const std::string &config)> startedHook;
    std::function<void()> stoppedHook;
    std::function<void()> restartHook;
};

class CoreService {
public:
    CoreService();
    ~CoreService();

    ProgramState state;
    // What the tunnel changes in the system, for the next run after a
    // killed core: the engine's TUN and the provider write it down.
    std::shared_ptr<tun::SystemChanges> changes = std::make_shared<tun::SystemChanges>();
    delay::EngineHost engine {changes};
    EventRing events;
    Heartbeats heartbeats;
    Diagnostics diagnostics {*this};
    TunProvider tunProvider {providerHooks()};
    // Runs for the life of the service.
    CpuWatch cpuWatch {cpuHooks()};

    // Runs dispatch and turns its outcome into a reply: no value becomes an
    // empty object, an escaping failure "panic: ...".
    Reply handle(const Request &request);

    // Starts the engine on the final configuration; stops the TUN provider
    // and then the engine. Both are safe when nothing runs.
    std::string startCore(const std::string &config);
    std::string startCore(Json config);
    std::string stopCore();

    std::string defaultAssetDir() const;
    void setDefaultAssetDir(const std::string &folder);

    // Lower-case hex SHA-256 of the running executable, computed once;
    // empty when the file can't be read.
    std::string runningBuild();

    // The pending CPU report, cleared by the read.
    std::string takeCpuReport();

    // Keeps the record of system changes in folder from now on and puts
    // back what a killed core left there; one line per thing done, for the
    // log.
    std::vector<std::string> adoptChanges(const std::string &folder);

private:
    struct Outcome {
        std::optional<Json> result;
        std::string error;
    };
    Outcome dispatch(const Request &request);
    TunProvider::Hooks providerHooks();
    CpuWatch::Hooks cpuHooks();
    Outcome template_(const Request &request);

    Outcome hello(const Request &request);
    Outcome heartbeat(const Request &request);
    Outcome setup(const Request &request);
    Outcome check(const Request &request);
    Outcome start(const Request &request);
    Outcome stop(const Request &request);
    Outcome stats(const Request &request);
    Outcome version(const Request &request);

    // The system service's check of a configuration; a child core passes it
    // on unchanged.
    std::string sanitize(const std::string &config, std::string &out) const;
    // The request's configuration read once, sanitized as sanitize does.
    std::string readConfig(const std::string &config, Json &out) const;

    mutable std::mutex m_stateMutex;
    std::string m_defaultAssetDir;
    std::once_flag m_buildOnce;
    std::string m_runningBuild;
};

// SHA-256 of a file as lower-case hex; empty when it can't be read.
std::string fileSha256(const std::string &path);

} // namespace tavrine::core
