#include "engine/CertificateCheck.h"

#include "engine/Engine.h"

#include <algorithm>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

namespace tavrine::engine {

namespace {

using Clock = std::chrono::steady_clock;

// Where the check's connection asks to go. Only a server that accepted the
// handshake ever sees it, and no server resolves the name.
constexpr const char *kCheckDestination = "certificate-check.invalid:443";
// The engine logs a refused handshake as the connection ends; its output
// comes through a pipe of its own, a little later.
constexpr std::chrono::milliseconds kLogLag {300};

bool present(const Json &value)
{
    if (value.is_null())
        return false;
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_string() || value.is_array() || value.is_object())
        return !value.empty();
    return true;
}

// Whether the connection was closed (or failed), without waiting.
bool ended(int fd)
{
    pollfd p {fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0)
        return false;
    char byte;
    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

} // namespace

bool decidesCertificate(const Json &outbound)
{
    const Json &stream = memberOf(outbound, "streamSettings");
    if (textOf(stream, "security") != "tls" || present(memberOf(outbound, "proxySettings"))
        || present(memberOf(memberOf(stream, "sockopt"), "dialerProxy")))
        return false;
    // Whatever changes what the engine trusts is its to decide;
    // allowInsecure is not among them, as it is taken out before the engine.
    const Json &tls = memberOf(stream, "tlsSettings");
    for (const char *key : {"certificates", "disableSystemRoot", "pinnedPeerCertSha256",
                            "pinnedPeerCertificateChainSha256", "verifyPeerCertByName"})
        if (present(memberOf(tls, key)))
            return false;
    for (const char *list : {"vnext", "servers"}) {
        const Json &entries = memberOf(memberOf(outbound, "settings"), list);
        if (entries.is_array() && !entries.empty())
            return true;
    }
    return false;
}

std::string refusedCertificateIn(const std::string &engineOutput)
{
    // Go's words for every verification failure begin so, inside the
    // engine's chain of causes ("a > b > [c]").
    const std::string marker = "failed to verify certificate: x509: ";
    const auto at = engineOutput.rfind(marker);
    if (at == std::string::npos)
        return {};
    const auto from = at + marker.size();
    const auto to = engineOutput.find_first_of("]\n", from);
    std::string reason = engineOutput.substr(from, to == std::string::npos ? std::string::npos : to - from);
    if (const auto nested = reason.find(" > "); nested != std::string::npos)
        reason.erase(nested);
    while (!reason.empty() && (reason.back() == ' ' || reason.back() == '\r'))
        reason.pop_back();
    // An unknown authority comes with the certificate Go tried as the
    // issuer: its name is what tells the user which one, the rest would not
    // fit where the sentence is shown.
    const std::string possibly = " (possibly because of ";
    const std::string candidate = "candidate authority certificate ";
    if (const auto p = reason.find(possibly); p != std::string::npos) {
        const auto c = reason.find(candidate, p);
        std::string name = c == std::string::npos ? std::string() : reason.substr(c + candidate.size());
        if (!name.empty() && name.back() == ')')
            name.pop_back();
        reason.erase(p);
        if (!name.empty())
            reason += " (issuer " + name + ")";
    }
    return reason;
}

std::string certificateProblem(const Json &outbound, std::chrono::milliseconds timeout)
{
    if (timeout.count() <= 0 || !decidesCertificate(outbound))
        return {};
    const auto end = Clock::now() + timeout;
    // The outbound alone, so the engine's one handshake is this server's;
    // "info" is where the engine says why a handshake failed.
    Json only = {{"log", {{"loglevel", "info"}, {"access", "none"}}}, {"outbounds", Json::array({outbound})}};
    only["outbounds"][0]["tag"] = "proxy";
    engine::Config config;
    if (!engine::load(std::move(only), config).empty())
        return {};
    engine::StartOptions options;
    options.dialInbound = true;
    std::string error;
    auto instance = engine::start(config, options, error);
    if (!instance)
        return {};
    const auto left = [&end] {
        return std::max(std::chrono::milliseconds(0),
                        std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
    };
    const Fd connection = instance->dial("tcp", kCheckDestination, left(), error);
    std::string reason;
    std::optional<Clock::time_point> closedAt;
    // The engine says so once the server took the handshake and the request
    // goes on to it.
    const std::string accepted = std::string("tunneling request to tcp:") + kCheckDestination;
    while (Clock::now() < end) {
        const std::string output = instance->lastOutput();
        reason = refusedCertificateIn(output);
        if (!reason.empty() || output.find(accepted) != std::string::npos)
            break;
        if (!closedAt && (!connection.valid() || ended(connection.get())))
            closedAt = Clock::now();
        if (closedAt && Clock::now() - *closedAt >= kLogLag)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    instance->close();
    return reason.empty() ? std::string() : std::string(kCertificateRefused) + ": " + reason;
}

std::string certificateProblemOf(const Json &config, const std::string &tag, std::chrono::milliseconds timeout)
{
    const Json &outbounds = memberOf(config, "outbounds");
    if (!outbounds.is_array() || outbounds.empty())
        return {};
    const Json *chosen = &outbounds.front();
    for (const Json &o : outbounds)
        if (textOf(o, "tag") == tag) {
            chosen = &o;
            break;
        }
    return certificateProblem(*chosen, timeout);
}

} // namespace tavrine::engine
