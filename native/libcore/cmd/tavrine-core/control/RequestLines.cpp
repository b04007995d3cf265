/*
 * Words the refusal of an overlong line; the number given is the bound, not the line's length.
 */
#include "cmd/tavrine-core/control/RequestLines.h"

#include "base/Text.h"

namespace tavrine::core {

std::string tooLongMessage(std::string_view start, size_t maxLine)
{
    return "json: a request line longer than " + std::to_string(maxLine) + " bytes, beginning " + quote(excerpt(start));
}

} // namespace tavrine::core
