/*
 * Wraps the JSON library so that bad input comes back as an error text instead of an exception.
 * parseObject has checkDepth scan the raw text first, then parses it and accepts nothing but an
 * object at the top; compact is the way back to text.
 */
#include "Json.h"

namespace tavrine {

// Counts open brackets outside strings without parsing: {"a":"[["} reaches depth 1, not 3.
std::string checkDepth(std::string_view text)
{
    size_t depth = 0;
    bool inString = false, escaped = false;
    for (const char c : text) {
        if (inString) {
            // An escape covers one character, so in "\\" the second backslash is used up and the
            // quote still closes the string.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxJsonDepth)
                return "json: nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The check for a depth above 0 keeps the unsigned count from wrapping on a stray
            // closing bracket, which is left for the parser to report.
            --depth;
        }
    }
    return {};
}

bool parseObject(std::string_view text, Json &out, std::string &error)
{
    if (error = checkDepth(text); !error.empty())
        return false;
    try {
        out = Json::parse(text);
    } catch (const Json::parse_error &e) {
        error = e.what();
        // The library prefixes its own exception name; the position and the
        // reason are what a reader needs.
        if (auto at = error.find("parse error"); at != std::string::npos)
            error = error.substr(at);
        return false;
    }
    // out has already been overwritten here, so after this failure it holds the array or scalar
    // that was read.
    if (!out.is_object()) {
        error = std::string("json: not an object but ") + out.type_name();
        return false;
    }
    return true;
}

std::string compact(const Json &value)
{
    // The default error handler would throw on invalid UTF-8.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace tavrine
