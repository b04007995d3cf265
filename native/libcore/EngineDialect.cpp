#include "EngineDialect.h"

#include <algorithm>

namespace tavrine::engine {

namespace {

template <typename F> void eachObject(Json &config, const char *list, F &&f)
{
    if (!config.is_object())
        return;
    const auto it = config.find(list);
    if (it == config.end() || !it->is_array())
        return;
    for (auto &e : *it)
        if (e.is_object())
            f(e);
}

// "raw" is the newer name of the plain TCP transport.
void renameRawTransport(Json &proxy)
{
    const auto s = proxy.find("streamSettings");
    if (s == proxy.end() || !s->is_object())
        return;
    const auto net = s->find("network");
    if (net != s->end() && net->is_string() && *net == "raw")
        *net = "tcp";
    const auto raw = s->find("rawSettings");
    if (raw != s->end()) {
        if (!s->contains("tcpSettings"))
            (*s)["tcpSettings"] = *raw;
        s->erase(raw);
    }
}

// Dialing an outbound through another one is spelled proxySettings here;
// transportLayer keeps the outbound's own transport and security on top.
void chainThroughProxySettings(Json &outbound)
{
    const auto s = outbound.find("streamSettings");
    if (s == outbound.end() || !s->is_object())
        return;
    const auto sockopt = s->find("sockopt");
    if (sockopt == s->end() || !sockopt->is_object())
        return;
    const auto dialer = sockopt->find("dialerProxy");
    if (dialer == sockopt->end() || !dialer->is_string() || dialer->get<std::string>().empty()
        || outbound.contains("proxySettings"))
        return;
    outbound["proxySettings"] = {{"tag", *dialer}, {"transportLayer", true}};
    sockopt->erase(dialer);
    if (sockopt->empty())
        s->erase(sockopt);
    if (s->empty())
        outbound.erase(s);
}

// Rules that send named programs around the tunnel. This engine cannot tell
// programs apart; leaving such a rule out keeps that traffic in the tunnel,
// which is never weaker than asked. Rules that send programs anywhere else
// (through the proxy, or nowhere) stay and are refused by name.
int dropDirectProgramRules(Json &config)
{
    if (!config.contains("routing") || !config["routing"].is_object())
        return 0;
    Json &routing = config["routing"];
    if (!routing.contains("rules") || !routing["rules"].is_array())
        return 0;
    std::vector<std::string> direct;
    eachObject(config, "outbounds", [&](Json &o) {
        if (o.contains("tag") && o["tag"].is_string() && o.contains("protocol") && o["protocol"] == "freedom")
            direct.push_back(o["tag"].get<std::string>());
    });
    Json &rules = routing["rules"];
    const auto before = rules.size();
    rules.erase(std::remove_if(
                    rules.begin(), rules.end(),
                    [&](const Json &rule) {
        if (!rule.is_object() || !rule.contains("process"))
            return false;
        const auto target = rule.find("outboundTag");
        return target != rule.end() && target->is_string()
            && std::find(direct.begin(), direct.end(), target->get<std::string>()) != direct.end();
                    }),
                rules.end());
    return int(before - rules.size());
}

} // namespace

std::vector<std::string> toEngineDialect(Json &config)
{
    std::vector<std::string> notes;
    if (!config.is_object())
        return notes;

    // Every routing rule of this engine names its kind.
    if (config.contains("routing") && config["routing"].is_object())
        eachObject(config["routing"], "rules", [](Json &rule) {
            if (!rule.contains("type"))
                rule["type"] = "field";
        });

    eachObject(config, "inbounds", [&](Json &in) {
        renameRawTransport(in);
        const auto sniffing = in.find("sniffing");
        if (sniffing == in.end() || !sniffing->is_object())
            return;
        const auto dest = sniffing->find("destOverride");
        if (dest == sniffing->end() || !dest->is_array())
            return;
        // QUIC traffic is then routed by address instead of by its host name.
        const auto quic = std::remove(dest->begin(), dest->end(), Json("quic"));
        if (quic != dest->end()) {
            dest->erase(quic, dest->end());
            notes.push_back("engine: QUIC sniffing is not supported by this engine; QUIC is routed by address");
        }
    });
    eachObject(config, "outbounds", [](Json &out) {
        renameRawTransport(out);
        chainThroughProxySettings(out);
    });
    if (const int dropped = dropDirectProgramRules(config); dropped > 0)
        notes.push_back("engine: per-program rules are not supported by this engine; " + std::to_string(dropped)
                        + " rule(s) sending programs around the tunnel left out, their traffic stays in the tunnel");
    return notes;
}

} // namespace tavrine::engine
