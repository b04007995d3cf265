// JSON for the core service: every configuration rewrite reads one object
// and writes it back compact with its keys in ascending order.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace tavrine {

using Json = nlohmann::json;

// Parses text as one JSON value. On failure returns false and sets error to
// the decoder's message, whatever failed: a NUL byte (the decoder would take
// it for the end of the text and drop the rest), nesting past
// kMaxJsonDepth, bad syntax or a number too large for a double. Parts of the
// text that the message echoes are cut to a short excerpt.
bool parseJson(std::string_view text, Json &out, std::string &error);

// parseJson for a text that must hold one object.
bool parseObject(std::string_view text, Json &out, std::string &error);

// Deepest nesting of objects and arrays a configuration may have. The
// rewrites walk the tree recursively; a deeper text would exhaust a
// thread's stack and end the whole process.
constexpr size_t kMaxJsonDepth = 1000;

// Empty when text nests objects and arrays no deeper than kMaxJsonDepth,
// else the decoder's message. Only the nesting is looked at.
std::string checkDepth(std::string_view text);

// How a JSON value read as a whole number turned out.
enum class WholeNumber { Ok, NotANumber, NotWhole, OutOfRange };

// Reads a whole number within [min, max]. A number written with a fraction
// or an exponent, or one outside the range, is refused and never converted:
// a cast of such a double to an integer is undefined behaviour. The one
// reader of integers for everything that decodes requests and options.
WholeNumber readWholeNumber(const Json &value, int64_t min, int64_t max, int64_t &out);
WholeNumber readWholeNumber(const Json &value, uint64_t max, uint64_t &out);

// Compact text with sorted keys; invalid UTF-8 in strings is replaced rather
// than failing, so an engine message can always be sent on.
std::string compact(const Json &value);

// The string under key, or empty when value is no object, lacks the key or
// holds something else there.
std::string textOf(const Json &value, const char *key);

// The value under key, or null when value is no object or lacks the key.
const Json &memberOf(const Json &value, const char *key);

// The object under key of an object, made an empty one first where it is
// missing or of another type (the rewrites' "streamSettings.sockopt").
Json &objectAt(Json &object, const char *key);

} // namespace tavrine
