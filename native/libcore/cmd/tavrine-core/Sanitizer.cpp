/*
 * Checks an engine configuration and puts the log section under the service's control.
 * sanitizeConfig() parses the text, refuses a top-level "api", and lets checkValue() walk the
 * whole tree, with checkString() judging each string by the key it stands under. The first
 * non-empty message ends the walk and is returned. Only on success is out written, so a caller
 * must not use it after an error.
 */
#include "Sanitizer.h"

#include "ServiceLog.h"
#include "Text.h"

#include <algorithm>
#include <cctype>

namespace tavrine::core {

namespace {

std::string lower(std::string_view text)
{
    std::string out(text);
    // The unsigned char matters: std::tolower is undefined for the negative values a plain char
    // can have.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool endsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

} // namespace

bool isSocketPath(std::string_view text)
{
    if (text.find("://") != std::string_view::npos)
        return false;
    if (startsWith(text, "/") || startsWith(text, "@") || text.find('\\') != std::string_view::npos)
        return true;
    // Backslashes were caught above, so this adds drive paths with a forward slash: "C:/run/x"
    // counts as a path, "1:/x" does not.
    return text.size() >= 3 && text[1] == ':' && (text[2] == '/' || text[2] == '\\') && isAsciiLetter(text[0]);
}

std::string checkString(const std::string &key, const std::string &text)
{
    const std::string k = lower(key);
    // "certificateFile" is refused, while "profile" merely happens to end in the same letters and
    // passes. An empty value names no file and passes too.
    if (endsWith(k, "file") && !endsWith(k, "profile") && !text.empty())
        return key + ": file paths are not allowed";
    if (startsWith(text, "ext:") || startsWith(text, "ext-")) {
        // Both prefixes are four characters long. "ext:geo.dat:cn" becomes "geo.dat:cn" and, cut
        // at its last colon, "geo.dat". In "ext:a:b:cn" the name left is "a:b", whose colon gets
        // it refused.
        std::string name = text.substr(4);
        if (const auto colon = name.rfind(':'); colon != std::string::npos)
            name.resize(colon);
        if (name.find_first_of("/\\:") != std::string::npos || name.find("..") != std::string::npos)
            return quote(text) + ": only files of the asset directory can be used";
    }
    if ((k == "address" || k == "listen") && isSocketPath(text))
        return key + " " + quote(text) + ": local sockets are not allowed";
    // The engine's own Unix socket transport, under either of its names.
    if (k == "network" && (lower(text) == "domainsocket" || lower(text) == "ds"))
        return key + " " + quote(text) + ": local sockets are not allowed";
    return {};
}

std::string checkValue(const std::string &key, Json &value)
{
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end();) {
            const std::string name = lower(it.key());
            if (name == "masterkeylog") {
                // Dropped without an error, unlike the other finds. erase gives the next member,
                // so the step at the loop's end must be skipped.
                it = value.erase(it);
                continue;
            }
            // The socket transport's settings, wherever they stand; the
            // engine reads member names without regard to case.
            if (name == "dssettings")
                return it.key() + ": local sockets are not allowed";
            if (auto e = checkValue(it.key(), it.value()); !e.empty())
                return e;
            ++it;
        }
    } else if (value.is_array()) {
        // Elements are judged under the array's own key, so a "listen" list with "/run/x" in it is
        // refused just like the plain string.
        for (auto &element : value)
            if (auto e = checkValue(key, element); !e.empty())
                return e;
    } else if (value.is_string()) {
        return checkString(key, value.get_ref<const std::string &>());
    }
    return {};
}

std::string sanitizeConfig(const std::string &config, const std::string &logRoot, std::string &out)
{
    Json root;
    std::string error;
    if (!parseObject(config, root, error))
        return error;
    // The engine's control API would let a user add inbounds and outbounds
    // to the root engine at run time.
    for (auto it = root.begin(); it != root.end(); ++it)
        if (lower(it.key()) == "api")
            return it.key() + ": the engine's API is not allowed";
    if (auto e = checkValue(std::string(), root); !e.empty())
        return e;

    std::string level = "warning";
    // The level is the one setting carried over, and only from a member spelled exactly "log"; a
    // missing or non-string level leaves "warning".
    if (const auto log = root.find("log"); log != root.end() && log->is_object()) {
        const auto l = log->find("loglevel");
        if (l != log->end() && l->is_string())
            level = l->get<std::string>();
    }
    // The engine matches member names without regard to case: a "Log"
    // beside "log" must not bring its own file paths back.
    for (auto it = root.begin(); it != root.end();)
        it = lower(it.key()) == "log" ? root.erase(it) : std::next(it);
    // Must follow the erase loop, which would remove this object too.
    root["log"] = {{"loglevel", level}, {"error", engineErrorLog(logRoot)}, {"access", engineAccessLog(logRoot)}};
    out = compact(root);
    return {};
}

} // namespace tavrine::core
