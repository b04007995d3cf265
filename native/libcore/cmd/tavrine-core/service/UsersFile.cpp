/*
 * Turns the users file into a set of uids and back; a line that isn't a whole uid is skipped and
 * the rest still count.
 */
#include "cmd/tavrine-core/service/UsersFile.h"

#include "base/Text.h"

#include <charconv>
#include <cstdint>
#include <fstream>
#include <limits>

namespace tavrine::core {

std::optional<uid_t> parseUid(std::string_view text)
{
    text = trim(text);
    if (text.empty() || text.front() == '+' || text.front() == '-')
        return std::nullopt;
    // Wider than a uid, so 4294967296 is read and then refused by the range check instead of
    // wrapping to 0, which is root. For 12abc, parsing stops before the end, which refuses it too.
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > std::numeric_limits<uint32_t>::max())
        return std::nullopt;
    return static_cast<uid_t>(value);
}

std::set<uid_t> allowedUids(const std::string &usersFile)
{
    std::set<uid_t> uids {0};
    std::ifstream in(usersFile);
    std::string line;
    while (std::getline(in, line))
        if (const auto uid = parseUid(line))
            uids.insert(*uid);
    return uids;
}

std::string usersFileText(const std::set<uid_t> &uids)
{
    std::string text;
    for (const uid_t uid : uids)
        if (uid != 0)
            text += std::to_string(uid) + "\n";
    return text;
}

} // namespace tavrine::core
