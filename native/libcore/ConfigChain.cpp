/*
 * Turns configuration text into a loaded engine configuration through a chain of steps that each
 * take text and hand text on. The first step edits the text; the next two pass it unchanged or
 * refuse a configuration that asks for something this engine can't do. Every step returns an error
 * string, empty on success, and the first error ends the chain before the engine sees anything.
 */
#include "ConfigChain.h"

#include "Json.h"

namespace tavrine {

namespace {

// Edits the tree in place and tells whether anything went. Only a boolean true is taken out; false
// or a value of another type stays.
bool dropInTree(Json &value)
{
    bool removed = false;
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (it.key() == "tlsSettings" && it->is_object()) {
                auto ai = it->find("allowInsecure");
                if (ai != it->end() && ai->is_boolean() && ai->get<bool>()) {
                    // This erases from the child object, not from the one being walked, so `it`
                    // stays valid.
                    it->erase(ai);
                    removed = true;
                }
            }
            // The recursive call stands on the left of || so that it runs even after an earlier
            // removal; the other way round, later branches would be skipped.
            removed = dropInTree(*it) || removed;
        }
    } else if (value.is_array()) {
        for (auto &e : value) removed = dropInTree(e) || removed;
    }
    return removed;
}

} // namespace

std::string dropAllowInsecure(const std::string &text, std::string &out)
{
    // Text without the word skips parsing altogether, so malformed JSON passes here and is left to
    // the later steps.
    if (text.find("allowInsecure") == std::string::npos) {
        out = text;
        return {};
    }
    if (auto e = checkDepth(text); !e.empty()) return e;
    Json tree;
    try {
        tree = Json::parse(text);
    } catch (const Json::parse_error &e) {
        std::string error = e.what();
        // The library puts its exception's id in brackets in front; the message is cut to start at
        // "parse error".
        if (auto at = error.find("parse error"); at != std::string::npos) error = error.substr(at);
        return error;
    }
    // Text is written anew only after a removal; otherwise it goes on byte for byte.
    out = dropInTree(tree) ? compact(tree) : text;
    return {};
}

std::string prepareDNSPolicy(const std::string &text, std::string &out)
{
    Json config;
    std::string error;
    if (!parseObject(text, config, error)) return error;
    const auto it = config.find("tavrineDnsThroughVpn");
    // A missing key, a false or a value that is no boolean all mean the policy isn't asked for.
    if (it == config.end() || !it->is_boolean() || !it->get<bool>()) {
        out = text;
        return {};
    }
    // The rewrite needs a DNS outbound with a per-query hook, the loopback
    // outbound and dialer proxies; this engine has none of them.
    return "DNS through VPN: not supported by this engine";
}

std::string prepareIPPolicy(const std::string &text, std::string &out, bool &wrap)
{
    wrap = false;
    Json config;
    std::string error;
    if (!parseObject(text, config, error)) return error;
    const auto isTrue = [&](const char *key) {
        const auto it = config.find(key);
        return it != config.end() && it->is_boolean() && it->get<bool>();
    };
    // Counts only when one outbound has both the tag and the blackhole protocol. A missing key
    // reads as null and matches neither.
    bool block6 = false;
    if (const auto obs = config.find("outbounds"); obs != config.end() && obs->is_array())
        for (const auto &o : *obs)
            if (o.is_object() && o.value("tag", Json()) == "tavrine-block6" && o.value("protocol", Json()) == "blackhole")
                block6 = true;
    if (!isTrue("tavrineIPv4Only") && !isTrue("tavrineRestoreIPv6Names") && !block6) {
        out = text;
        return {};
    }
    // Both need the engine's dispatcher wrapped inside its own process.
    return "IPv4-only policy: not available yet";
}

// Each step reads what the one before wrote, and `out` is touched only by the final load.
std::string loadEngineConfig(const std::string &text, engine::Config &out)
{
    std::string step1, step2, step3;
    if (auto e = dropAllowInsecure(text, step1); !e.empty()) return e;
    if (auto e = prepareDNSPolicy(step1, step2); !e.empty()) return e;
    bool wrap = false;
    if (auto e = prepareIPPolicy(step2, step3, wrap); !e.empty()) return e;
    return engine::load(step3, out);
}

} // namespace tavrine
