#include "cmd/tavrine-core/control/Sanitizer.h"

#include "cmd/tavrine-core/control/ServiceLog.h"
#include "base/Text.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <vector>

namespace tavrine::core {

namespace {

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x80; });
}

// A text lower-cased the way the engine lower-cases its enumerations: the
// few letters outside ASCII whose lower case (or case fold) is an ASCII one
// become that letter, so "domainsoc\u212Aet" reads as "domainsocket".
std::string foldLikeTheEngine(std::string_view text)
{
    static const struct {
        std::string_view utf8;
        char ascii;
    } kFolds[] = {{"\u212A", 'k'}, {"\u017F", 's'}, {"\u0130", 'i'}, {"\u0131", 'i'}};
    std::string out;
    for (size_t i = 0; i < text.size();) {
        bool folded = false;
        for (const auto &f : kFolds)
            if (text.substr(i, f.utf8.size()) == f.utf8) {
                out += f.ascii;
                i += f.utf8.size();
                folded = true;
                break;
            }
        if (!folded)
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(text[i++])));
    }
    return out;
}

// The engine matches member names without regard to case, folding letters
// outside ASCII too (KELVIN SIGN is a "k", LONG S an "s"), and of a member
// given twice it reads the last. Every rule here compares names in ASCII
// lower case, so a name outside ASCII could slip past them, and a member
// given twice could be read differently here and there: both are refused
// before anything else looks at the text.
std::string checkMemberNames(std::string_view config)
{
    // Members the rewrite drops or replaces in every spelling can't be read
    // differently, so they may come twice as before.
    const auto removedAnyway = [](const std::string &name, size_t depth) {
        return name == "masterkeylog" || (depth == 1 && name == "log");
    };
    std::vector<std::set<std::string>> open;
    std::string error;
    const Json::parser_callback_t look = [&](int, Json::parse_event_t event, Json &parsed) {
        if (!error.empty())
            return false;
        switch (event) {
        case Json::parse_event_t::object_start:
            open.emplace_back();
            break;
        case Json::parse_event_t::object_end:
            if (!open.empty())
                open.pop_back();
            break;
        case Json::parse_event_t::key: {
            const auto &name = parsed.get_ref<const std::string &>();
            if (!isAscii(name))
                error = quote(name) + ": member names outside ASCII are not allowed";
            else if (!open.empty() && !removedAnyway(lower(name), open.size())
                     && !open.back().insert(lower(name)).second)
                error = quote(name) + ": a member may be given only once";
            break;
        }
        default:
            break;
        }
        return true;
    };
    try {
        [[maybe_unused]] const Json read = Json::parse(config, look);
    } catch (const Json::exception &) {
        // The decoder's own message comes from the full reading after this.
    }
    return error;
}

} // namespace

std::string_view addressAsTheEngineReadsIt(std::string_view text)
{
    // Go's blanks: ASCII white space, then the rest of Unicode's in UTF-8.
    static const std::string_view kWide[] = {"\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002",
                                             "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
                                             "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F",
                                             "\u3000"};
    const auto trimOnce = [](std::string_view &t) {
        const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
        if (!t.empty() && blank(t.front())) {
            t.remove_prefix(1);
            return true;
        }
        if (!t.empty() && blank(t.back())) {
            t.remove_suffix(1);
            return true;
        }
        for (const std::string_view w : kWide) {
            if (startsWith(t, w)) {
                t.remove_prefix(w.size());
                return true;
            }
            if (endsWith(t, w)) {
                t.remove_suffix(w.size());
                return true;
            }
        }
        if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
            t = t.substr(1, t.size() - 2);
            return true;
        }
        return false;
    };
    // The engine takes off one pair of brackets, then the blanks; taking
    // off every layer in any order finds a path inside however it is
    // wrapped.
    while (trimOnce(text)) {
    }
    return text;
}

bool isSocketPath(std::string_view text)
{
    text = addressAsTheEngineReadsIt(text);
    // A path stays a path with "://" in it: a folder may be named "x:".
    if (startsWith(text, "/") || startsWith(text, "@"))
        return true;
    if (text.find("://") != std::string_view::npos)
        return false;
    if (text.find('\\') != std::string_view::npos)
        return true;
    return text.size() >= 3 && text[1] == ':' && (text[2] == '/' || text[2] == '\\') && isAsciiLetter(text[0]);
}

std::string checkString(const std::string &key, const std::string &text)
{
    const std::string k = lower(key);
    if (endsWith(k, "file") && !endsWith(k, "profile") && !text.empty())
        return key + ": file paths are not allowed";
    if (startsWith(text, "ext:") || startsWith(text, "ext-")) {
        std::string name = text.substr(4);
        if (const auto colon = name.rfind(':'); colon != std::string::npos)
            name.resize(colon);
        if (name.find_first_of("/\\:") != std::string::npos || name.find("..") != std::string::npos)
            return quote(text) + ": only files of the asset directory can be used";
    }
    if ((k == "address" || k == "listen") && isSocketPath(text))
        return key + " " + quote(text) + ": local sockets are not allowed";
    // The engine reads an address after "env:" from its own environment,
    // which is root's: a folder's path, as often as not.
    if ((k == "address" || k == "listen") && startsWith(lower(text), "env:"))
        return key + " " + quote(text) + ": values from the environment are not allowed";
    // The engine's own Unix socket transport, under either of its names.
    if (k == "network" && (foldLikeTheEngine(text) == "domainsocket" || foldLikeTheEngine(text) == "ds"))
        return key + " " + quote(text) + ": local sockets are not allowed";
    return {};
}

std::string checkValue(const std::string &key, Json &value)
{
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end();) {
            const std::string name = lower(it.key());
            if (name == "masterkeylog") {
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
    if (auto e = sanitizeConfig(config, logRoot, root); !e.empty())
        return e;
    out = compact(root);
    return {};
}

std::string sanitizeConfig(const std::string &config, const std::string &logRoot, Json &root)
{
    std::string error;
    if (!parseObject(config, root, error))
        return error;
    if (auto e = checkMemberNames(config); !e.empty())
        return e;
    // The engine's control API would let a user add inbounds and outbounds
    // to the root engine at run time.
    for (auto it = root.begin(); it != root.end(); ++it)
        if (lower(it.key()) == "api")
            return it.key() + ": the engine's API is not allowed";
    if (auto e = checkValue(std::string(), root); !e.empty())
        return e;

    std::string level = "warning";
    if (const auto log = root.find("log"); log != root.end() && log->is_object()) {
        const auto l = log->find("loglevel");
        if (l != log->end() && l->is_string())
            level = l->get<std::string>();
    }
    // The engine matches member names without regard to case: a "Log"
    // beside "log" must not bring its own file paths back.
    for (auto it = root.begin(); it != root.end();)
        it = lower(it.key()) == "log" ? root.erase(it) : std::next(it);
    root["log"] = {{"loglevel", level}, {"error", engineErrorLog(logRoot)}, {"access", engineAccessLog(logRoot)}};
    return {};
}

} // namespace tavrine::core
