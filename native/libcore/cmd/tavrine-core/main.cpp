// tavrine-core: see CoreService.h.
#include "cmd/tavrine-core/service/CommandLine.h"
#include "cmd/tavrine-core/control/CoreService.h"
#include "engine/Engine.h"
#include "cmd/tavrine-core/service/Install.h"
#include "cmd/tavrine-core/service/ServicePaths.h"
#include "cmd/tavrine-core/control/StdioServer.h"
#include "cmd/tavrine-core/service/SystemService.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

using namespace tavrine::core;

namespace {

[[noreturn]] void fail(const std::string &message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

} // namespace

int main(int argc, char **argv)
{
    // A reader that went away shows as a failed write, not a dead process.
    std::signal(SIGPIPE, SIG_IGN);
    // The engine program is the one installed beside this core, never one
    // found elsewhere.
    {
        std::error_code ec;
        const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec)
            fail("/proc/self/exe: " + ec.message());
        tavrine::engine::setProgram((self.parent_path() / "tavrine-engine").string());
    }
    const CommandLine cmd = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!cmd.error.empty())
        fail(cmd.error);

    switch (cmd.mode) {
    case Mode::Help:
        std::fputs(usageText().c_str(), stdout);
        return 0;
    case Mode::Version:
        std::printf("tavrine-core %s\n", TAVRINE_VERSION);
        return 0;
    case Mode::Stdio: {
        // Standard output carries replies alone: anything else this process
        // or its children print goes to standard error.
        const int replyFd = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
        if (replyFd < 0)
            fail("stdout: cannot keep it for replies");
        if (::dup2(2, 1) < 0) {
            // Without a standard error the rest goes nowhere.
            const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            if (null < 0 || ::dup2(null, 1) < 0)
                fail("stdout: cannot keep it for replies");
            ::close(null);
        }
        // Lives until _Exit: request tasks still at work may use it.
        static CoreService service;
        // A core that was killed left its tunnel's rules and filters behind.
        for (const std::string &note : service.adoptChanges(childStateDir()))
            std::fprintf(stderr, "%s\n", note.c_str());
        const int code = runStdio(service, 0, replyFd);
        std::fflush(stderr);
        // Tasks still at work are abandoned, not waited for.
        std::_Exit(code);
    }
    case Mode::Service: {
        // Root's engines run only what the product builds; a child core's
        // run with the user's own rights and take the whole configuration.
        tavrine::engine::setRestricted(true);
        std::string error;
        const int code = runService(error);
        if (!error.empty())
            fail(error);
        std::fflush(stderr);
        // Tasks still at work are abandoned, not waited for.
        std::_Exit(code);
    }
    case Mode::Install:
        if (auto e = install(ServicePaths::fromEnvironment(), cmd.installDir, cmd.installUsers); !e.empty())
            fail(e);
        return 0;
    case Mode::Uninstall:
        if (auto e = uninstall(ServicePaths::fromEnvironment()); !e.empty())
            fail(e);
        return 0;
    case Mode::Reset: {
        std::string error;
        const int code =
            runReset(ServicePaths::fromEnvironment(), ServiceTimes::fromEnvironment(), *systemdControl(), error);
        if (!error.empty())
            fail(error);
        return code;
    }
    }
    return 1;
}
