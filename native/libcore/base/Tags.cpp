/*
 * Gathers tags into a std::set, where repeats merge, and picks new ones against such a set, which
 * grows with every pick so later picks avoid earlier ones.
 */
#include "base/Tags.h"

namespace tavrine {

void addTags(const Json &list, std::set<std::string> &tags)
{
    if (!list.is_array())
        return;
    for (const auto &e : list)
        if (e.is_object() && e.contains("tag") && e["tag"].is_string())
            tags.insert(e["tag"].get<std::string>());
}

std::set<std::string> inboundAndOutboundTags(const Json &config)
{
    std::set<std::string> tags;
    for (const char *list : {"inbounds", "outbounds"})
        if (const auto it = config.find(list); it != config.end())
            addTags(*it, tags);
    return tags;
}

std::string uniqueTag(std::string tag, std::set<std::string> &taken)
{
    // With "a" and "_a" taken, "a" becomes "__a".
    while (taken.count(tag))
        tag = "_" + tag;
    taken.insert(tag);
    return tag;
}

} // namespace tavrine
