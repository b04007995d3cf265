#include "cmd/tavrine-core/service/ServicePaths.h"

#include "base/Text.h"

#include <charconv>
#include <cstdlib>
#include <map>
#include <unistd.h>

namespace tavrine::core {

ServicePaths ServicePaths::under(const std::string &root)
{
    ServicePaths p;
    if (root.empty())
        return p;
    std::string base = root;
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    const auto move = [&](std::string &path) { path = base + path; };
    move(p.socketDir);
    move(p.socket);
    move(p.stateDir);
    move(p.usersFile);
    move(p.logsDir);
    move(p.geoDir);
    move(p.unitFile);
    for (auto &f : p.osRelease)
        move(f);
    move(p.selinuxEnforce);
    for (auto &d : p.installDirs)
        move(d);
    move(p.fallbackInstallDir);
    return p;
}

ServicePaths ServicePaths::fromEnvironment()
{
    const char *root = std::getenv("TAVRINE_CORE_ROOT");
    return root && *root ? under(root) : ServicePaths {};
}

std::string childStateDir()
{
    const char *tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/tavrine-core-" + std::to_string(::geteuid());
}

std::vector<std::string> ServicePaths::knownInstallDirs() const
{
    std::vector<std::string> dirs = installDirs;
    dirs.push_back(fallbackInstallDir);
    return dirs;
}

void ServiceTimes::apply(const std::string &overrides)
{
    const std::map<std::string_view, ms ServiceTimes::*> fields = {
        {"watchdogTick", &ServiceTimes::watchdogTick},     {"sleepGap", &ServiceTimes::sleepGap},
        {"sleepGrace", &ServiceTimes::sleepGrace},         {"heartbeatLimit", &ServiceTimes::heartbeatLimit},
        {"requestLimit", &ServiceTimes::requestLimit},     {"shutdownPulseWait", &ServiceTimes::shutdownPulseWait},
        {"pulsePoll", &ServiceTimes::pulsePoll},           {"replyDrain", &ServiceTimes::replyDrain},
        {"restartDelay", &ServiceTimes::restartDelay},     {"connectionDeadline", &ServiceTimes::connectionDeadline},
        {"resetStopLimit", &ServiceTimes::resetStopLimit}, {"resetKillLimit", &ServiceTimes::resetKillLimit},
        {"resetPoll", &ServiceTimes::resetPoll},           {"refusalLogWindow", &ServiceTimes::refusalLogWindow},
    };
    std::string_view rest = overrides;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string_view item = trim(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const auto eq = item.find('=');
        if (eq == std::string_view::npos)
            continue;
        const auto field = fields.find(trim(item.substr(0, eq)));
        const std::string_view number = trim(item.substr(eq + 1));
        long long value = 0;
        const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
        if (field == fields.end() || ec != std::errc() || end != number.data() + number.size() || value < 1)
            continue;
        this->*(field->second) = ms(value);
    }
}

ServiceTimes ServiceTimes::fromEnvironment()
{
    ServiceTimes t;
    if (const char *overrides = std::getenv("TAVRINE_SERVICE_TIMES"))
        t.apply(overrides);
    return t;
}

} // namespace tavrine::core
