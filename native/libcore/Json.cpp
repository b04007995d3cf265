#include "Json.h"

namespace tavrine {

bool parseObject(std::string_view text, Json &out, std::string &error)
{
    try {
        out = Json::parse(text);
    } catch (const Json::parse_error &e) {
        error = e.what();
        // The library prefixes its own exception name; the position and the
        // reason are what a reader needs.
        if (auto at = error.find("parse error"); at != std::string::npos) error = error.substr(at);
        return false;
    }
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

} // namespace tavrine
