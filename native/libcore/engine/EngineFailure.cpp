/*
 * Turns the engine program's output into a Failure. The output is scanned line by line for a fixed
 * prefix, and what follows it is split into key=value fields whose words are mapped to enum
 * values. A later failure line replaces an earlier one entirely, and nothing is kept between
 * calls.
 */
#include "engine/EngineFailure.h"

#include "base/Text.h"

#include <charconv>
#include <string>

namespace tavrine::engine {

namespace {

constexpr std::string_view kFailedPrefix = "tavrine-engine: failed ";

Failure::Stage stageNamed(std::string_view name)
{
    if (name == "load")
        return Failure::Stage::Load;
    if (name == "restrict")
        return Failure::Stage::Restrict;
    if (name == "create")
        return Failure::Stage::Create;
    if (name == "start")
        return Failure::Stage::Start;
    return Failure::Stage::None;
}

// A kind this core doesn't know yet is still a failure.
Failure::Kind kindNamed(std::string_view name)
{
    if (name == "port-in-use")
        return Failure::Kind::PortInUse;
    if (name == "refused")
        return Failure::Kind::Refused;
    if (name == "invalid")
        return Failure::Kind::Invalid;
    return Failure::Kind::Other;
}

// The line must begin with kFailedPrefix, which is cut off by length alone. Fields "stage=start
// kind=port-in-use port=1080" give Start, PortInUse and 1080.
Failure parseLine(std::string_view line)
{
    Failure out;
    // Set before parsing, so a failure line without a kind field still counts as a failure.
    out.kind = Failure::Kind::Other;
    std::string_view rest = line.substr(kFailedPrefix.size());
    while (!rest.empty()) {
        const auto space = rest.find(' ');
        const std::string_view field = rest.substr(0, space);
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
        const auto eq = field.find('=');
        // Skips words without "=", including the empty field between two blanks.
        if (eq == std::string_view::npos)
            continue;
        const std::string_view key = field.substr(0, eq), value = field.substr(eq + 1);
        if (key == "stage") {
            out.stage = stageNamed(value);
        } else if (key == "kind") {
            out.kind = kindNamed(value);
        } else if (key == "port") {
            int port = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
            // The whole value must be a number in range: "80x" and "70000" both leave port at 0,
            // which clashesOn never matches.
            if (ec == std::errc() && end == value.data() + value.size() && port > 0 && port <= 65535)
                out.port = port;
        }
    }
    return out;
}

} // namespace

bool isFailureLine(std::string_view line)
{
    return startsWith(trim(line), kFailedPrefix);
}

Failure failureOf(std::string_view output)
{
    Failure out;
    for (std::string_view rest = output; !rest.empty();) {
        const auto nl = rest.find('\n');
        const std::string_view line = trim(rest.substr(0, nl));
        if (startsWith(line, kFailedPrefix))
            out = parseLine(line);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    }
    return out;
}

Failure portClashOn(int port)
{
    Failure out;
    out.stage = Failure::Stage::Start;
    out.kind = Failure::Kind::PortInUse;
    out.port = port;
    return out;
}

} // namespace tavrine::engine
