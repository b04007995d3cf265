/*
 * Writes one text record per provider process under its pid, and later turns such a record back
 * into a ProviderRecord for the caller's cleanup, so the writer's field order and the parser's
 * must change together.
 */
#include "cmd/tavrine-core/tunnel/ProviderRecord.h"

#include "tun/TunRoutes.h"

#include <sstream>

namespace tavrine::core {

namespace {

constexpr const char *kProviderKind = "provider";

} // namespace

// The pid is both key, which lets forgetProvider work from it alone, and first field, since the
// handler receives only the text. A blank inside program would spill into file.
void recordProvider(tun::SystemChanges *changes, const ProviderRecord &p)
{
    if (!changes)
        return;
    // The file's name last: the rest of the line, blanks and all.
    changes->record(kProviderKind, std::to_string(p.pid),
                    std::to_string(p.pid) + " " + std::to_string(p.startTime) + " " + std::to_string(p.resolvMounts)
                        + " " + p.program + " " + p.file);
}

void forgetProvider(tun::SystemChanges *changes, pid_t pid)
{
    if (changes)
        changes->forget(kProviderKind, std::to_string(pid));
}

tun::SystemChanges::Kind providerLeftovers(ProviderCleanup cleanup)
{
    return {kProviderKind, [cleanup = std::move(cleanup)](const std::string &text) -> std::vector<std::string> {
                std::istringstream fields(text);
                ProviderRecord p;
                // Malformed text, a pid of 0 or below, or an empty cleanup yields an empty list.
                if (!(fields >> p.pid >> p.startTime >> p.resolvMounts >> p.program) || p.pid <= 0 || !cleanup)
                    return {};
                std::getline(fields, p.file);
                // Extraction stops before the separator, so "  a b" becomes " a b": only one blank
                // goes.
                if (!p.file.empty() && p.file.front() == ' ')
                    p.file.erase(0, 1);
                return cleanup(p);
            }};
}

std::vector<tun::SystemChanges::Kind> tunnelLeftovers(ProviderCleanup cleanup)
{
    std::vector<tun::SystemChanges::Kind> kinds = {providerLeftovers(std::move(cleanup))};
    for (tun::SystemChanges::Kind &kind : tun::routeLeftovers())
        kinds.push_back(std::move(kind));
    return kinds;
}

} // namespace tavrine::core
