/*
 * Turns text into JSON values and back, and reads members and integers out of values whose shape
 * isn't known. parseObject goes through parseJson, which runs checkDepth before the decoder; a
 * decoder exception ends there as a message that two local helpers have trimmed. The readers
 * answer missing or mistyped input with an empty, null or enum result, while objectAt changes the
 * tree it is given.
 */
#include "base/Json.h"

#include "base/Text.h"

namespace tavrine {

namespace {

// The decoder quotes the token it stopped in, from its first byte: that can
// be a whole configuration, credentials included.
std::string shortenToken(std::string message, std::string_view marker)
{
    const auto at = message.find(marker);
    if (at == std::string::npos)
        return message;
    const size_t begin = at + marker.size();
    // Searching from the back keeps a quote inside the token from ending it early; the last quote,
    // then the end of the message, stand in when that wording is absent.
    size_t end = message.rfind("'; expected");
    if (end == std::string::npos || end < begin)
        end = message.rfind('\'');
    if (end == std::string::npos || end < begin)
        end = message.size();
    return message.substr(0, begin) + excerpt(std::string_view(message).substr(begin, end - begin))
        + message.substr(end);
}

std::string decoderMessage(const Json::exception &e)
{
    std::string error = e.what();
    // The library prefixes its own exception name; the position and the
    // reason are what a reader needs.
    if (const auto close = error.find("] "); startsWith(error, "[json.exception.") && close != std::string::npos)
        error = error.substr(close + 2);
    error = shortenToken(std::move(error), "last read: '");
    error = shortenToken(std::move(error), "number overflow parsing '");
    return error;
}

} // namespace

std::string checkDepth(std::string_view text)
{
    size_t depth = 0;
    bool inString = false, escaped = false;
    // Brackets inside strings don't count, so "[{" in a value leaves depth alone. Opening and
    // closing kinds aren't matched up either: that is left to the decoder.
    for (const char c : text) {
        if (inString) {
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
            // A stray closing bracket at depth 0 is passed over, as the unsigned count would wrap.
            --depth;
        }
    }
    return {};
}

bool parseJson(std::string_view text, Json &out, std::string &error)
{
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
        error = "json: a NUL byte at offset " + std::to_string(nul);
        return false;
    }
    if (error = checkDepth(text); !error.empty())
        return false;
    try {
        // A throw comes before the assignment, so out keeps its old value on failure.
        out = Json::parse(text);
    } catch (const Json::exception &e) {
        error = decoderMessage(e);
        return false;
    }
    return true;
}

bool parseObject(std::string_view text, Json &out, std::string &error)
{
    if (!parseJson(text, out, error))
        return false;
    // By now out already holds the parsed value, so a refusal here leaves, say, an array in it.
    if (!out.is_object()) {
        error = std::string("json: not an object but ") + out.type_name();
        return false;
    }
    return true;
}

std::string compact(const Json &value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string textOf(const Json &value, const char *key)
{
    if (!value.is_object())
        return {};
    const auto it = value.find(key);
    return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

const Json &memberOf(const Json &value, const char *key)
{
    // Returned for every miss, so that reference stays valid; a hit points into value and lives no
    // longer than the member does.
    static const Json none;
    if (!value.is_object())
        return none;
    const auto it = value.find(key);
    return it == value.end() ? none : *it;
}

Json &objectAt(Json &object, const char *key)
{
    // operator[] adds a null member for a missing key, which the check below then turns into an
    // object. A member of another type loses its old content.
    Json &member = object[key];
    if (!member.is_object())
        member = Json::object();
    return member;
}

WholeNumber readWholeNumber(const Json &value, int64_t min, int64_t max, int64_t &out)
{
    // Must come first: is_number_integer() is also true for unsigned values, and the decoder
    // stores non-negative integers as unsigned.
    if (value.is_number_unsigned()) {
        const uint64_t u = value.get<uint64_t>();
        // A negative max is ruled out before the cast, which would turn -1 into 2^64 - 1 and let
        // every value through.
        if (max < 0 || u > static_cast<uint64_t>(max))
            return WholeNumber::OutOfRange;
        out = static_cast<int64_t>(u);
        return WholeNumber::Ok;
    }
    if (value.is_number_integer()) {
        const int64_t i = value.get<int64_t>();
        if (i < min || i > max)
            return WholeNumber::OutOfRange;
        out = i;
        return WholeNumber::Ok;
    }
    return value.is_number_float() ? WholeNumber::NotWhole : WholeNumber::NotANumber;
}

WholeNumber readWholeNumber(const Json &value, uint64_t max, uint64_t &out)
{
    if (value.is_number_unsigned()) {
        const uint64_t u = value.get<uint64_t>();
        if (u > max)
            return WholeNumber::OutOfRange;
        out = u;
        return WholeNumber::Ok;
    }
    if (value.is_number_integer())
        return WholeNumber::OutOfRange; // negative
    return value.is_number_float() ? WholeNumber::NotWhole : WholeNumber::NotANumber;
}

} // namespace tavrine
