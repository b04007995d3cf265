/*
 * Adds two routing rules to a sing-box configuration, then knocks on the one address they handle
 * until the answer shows that sing-box can tie a connection to its program. needsProgramProbe
 * judges the configuration before the rules go in, addProgramProbe must edit it before sing-box is
 * started with it, and waitForProgramMatching runs afterwards, once the interface has had time to
 * appear. Rules and socket share the same probe address and port, so a change to one side alone
 * would leave the wait without an answer.
 */
#include "cmd/tavrine-core/tunnel/SingBoxProbe.h"

#include "tun/ForwarderConfig.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace tavrine::core {

namespace {

// A documentation address: nothing answers there, and the probe rules keep
// every probe inside sing-box anyway.
constexpr const char *kProbeAddress = "192.0.2.1";
constexpr int kProbePort = 9;

bool holdsProcessKey(const Json &value)
{
    // Searched at any depth, because a rule may hold further rules in lists of its own.
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it)
            if (it.key().rfind("process_", 0) == 0 || holdsProcessKey(*it))
                return true;
    } else if (value.is_array()) {
        for (const auto &e : value)
            if (holdsProcessKey(e))
                return true;
    }
    return false;
}

// sing-box takes a lone string where it takes a list.
bool anyHolds(const Json &networks, const tun::Prefix &address)
{
    if (!networks.is_array() && !networks.is_string())
        return false;
    for (const auto &n : networks.is_string() ? Json::array({networks}) : networks) {
        tun::Prefix p;
        if (n.is_string() && tun::Prefix::parse(n.get<std::string>(), p) && p.contains(address.bytes, false))
            return true;
    }
    return false;
}

bool capturesProbe(const Json &in)
{
    // Compared as Json, not read as a bool, so a value of another type counts as unset instead of
    // throwing.
    if (!in.is_object() || in.value("auto_route", Json()) != true)
        return false;
    bool v4 = false;
    for (const auto &a : in.value("address", Json::array()))
        v4 = v4 || (a.is_string() && a.get<std::string>().find(':') == std::string::npos);
    tun::Prefix probe;
    tun::Prefix::parse(kProbeAddress, probe);
    if (!v4 || anyHolds(in.value("route_exclude_address", Json()), probe))
        return false;
    const Json only = in.value("route_address", Json());
    return (!only.is_array() && !only.is_string()) || only.empty() || anyHolds(only, probe);
}

// One probe: true when sing-box refused it, that is, knew its program.
bool refused()
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(kProbePort);
    ::inet_pton(AF_INET, kProbeAddress, &to.sin_addr);
    int error = 0;
    if (::connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            // A dropped probe shows no answer at all.
            pollfd p {s, POLLOUT, 0};
            // Stands when poll runs out after 300 ms; a refusal wakes poll at once and SO_ERROR
            // replaces it with ECONNREFUSED.
            error = ETIMEDOUT;
            if (::poll(&p, 1, 300) == 1) {
                socklen_t size = sizeof error;
                ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size);
            }
        }
    }
    ::close(s);
    return error == ECONNREFUSED;
}

} // namespace

bool needsProgramProbe(const Json &config)
{
    const Json rules = config.value("route", Json::object()).value("rules", Json::array());
    bool byProgram = false;
    // Starts at 1, so a configuration with a single rule never asks for probes.
    for (size_t i = 1; rules.is_array() && i < rules.size(); ++i)
        byProgram = byProgram || holdsProcessKey(rules[i]);
    const Json inbounds = config.value("inbounds", Json::array());
    return byProgram && inbounds.is_array() && inbounds.size() == 1 && capturesProbe(inbounds[0]);
}

void addProgramProbe(Json &config, const std::string &exe)
{
    Json &rules = config["route"]["rules"];
    if (!rules.is_array())
        rules = Json::array();
    const Json to = {{"ip_cidr", Json::array({std::string(kProbeAddress) + "/32"})},
                     {"port", Json::array({kProbePort})}};
    Json known = to, unknown = to;
    known["process_path"] = Json::array({exe});
    known["action"] = "reject";
    unknown["action"] = "reject";
    unknown["method"] = "drop";
    // The order matters: the first match decides, so a connection whose program is still unknown
    // passes over the first rule and is dropped by the second.
    rules.insert(rules.begin(), {known, unknown});
}

bool waitForProgramMatching(std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        // The deadline is looked at only between probes, so the wait can pass the limit by one
        // probe and one pause, about 350 ms.
        if (refused())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

} // namespace tavrine::core
