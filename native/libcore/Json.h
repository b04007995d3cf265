// JSON for the core service: every configuration rewrite reads one object
// and writes it back compact with its keys in ascending order.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace tavrine {

using Json = nlohmann::json;

// Parses text as one JSON object. On failure returns false and sets error to
// the decoder's message.
bool parseObject(std::string_view text, Json &out, std::string &error);

// Compact text with sorted keys; invalid UTF-8 in strings is replaced rather
// than failing, so an engine message can always be sent on.
std::string compact(const Json &value);

} // namespace tavrine
