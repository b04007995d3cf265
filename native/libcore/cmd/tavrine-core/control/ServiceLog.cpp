/*
 * Appends time-stamped lines to one log file and readies the two files the engine writes itself.
 * serviceLog, which libraryLog also goes through, hands each line to writeLine, which opens and
 * closes the file every time, so no descriptor outlives a rotation. One mutex guards both path and
 * writing; an empty path means lines are dropped.
 */
#include "cmd/tavrine-core/control/ServiceLog.h"

#include "base/ConfinedAccount.h"

#include <grpc/support/log.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrine::core {

namespace {

std::mutex &logMutex()
{
    static std::mutex m;
    return m;
}

std::string &logPath()
{
    static std::string path;
    return path;
}

// What the statistics client's library prints goes to the service log, one
// line per message.
void libraryLog(gpr_log_func_args *args)
{
    std::string text = args->message ? args->message : "";
    // writeLine adds the line end, so the library's own would leave blank lines.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    serviceLog(text);
}

// Call with logMutex held: two threads rotating at once could replace the fresh ".1" with a nearly
// empty file.
void writeLine(const std::string &path, const std::string &text)
{
    struct stat st { };
    if (::stat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) > kServiceLogLimit)
        ::rename(path.c_str(), (path + ".1").c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return;
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "[%d.%m %H:%M:%S] ", &local);
    const std::string line = stamp + text + "\n";
    size_t done = 0;
    while (done < line.size()) {
        // A write may take only part of the line; done marks where the next one goes on.
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

} // namespace

void openServiceLog(const std::string &folder)
{
    {
        std::lock_guard lock(logMutex());
        logPath() = folder + "/service.log";
    }
    gpr_set_log_function(libraryLog);
}

void closeServiceLog()
{
    std::lock_guard lock(logMutex());
    logPath().clear();
}

void serviceLog(const std::string &text)
{
    std::lock_guard lock(logMutex());
    if (logPath().empty())
        return;
    writeLine(logPath(), text);
}

std::string engineErrorLog(const std::string &logRoot)
{
    return logRoot + "/engine-error.log";
}

std::string engineAccessLog(const std::string &logRoot)
{
    return logRoot + "/engine-access.log";
}

void prepareLogs(const std::string &logRoot, uid_t uid)
{
    for (const std::string &path : {engineErrorLog(logRoot), engineAccessLog(logRoot)}) {
        struct stat st { };
        // lstat looks at a symbolic link itself, not its target, so a link is removed here as not
        // a regular file.
        if (::lstat(path.c_str(), &st) == 0 && (st.st_uid != uid || !S_ISREG(st.st_mode)))
            ::unlink(path.c_str());
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            continue;
        // The engine writes them as its own system user, through the group.
        const auto place = confinedPlace();
        // An id of -1 tells fchown to leave the group unchanged.
        const gid_t group = place ? place->account.gid : static_cast<gid_t>(-1);
        while (::fchown(fd, uid, group) != 0 && errno == EINTR) { }
        // The group may write but not read. This follows fchown so that the right goes to the new
        // group, not the former one.
        if (place)
            ::fchmod(fd, 0620);
        ::close(fd);
    }
}

} // namespace tavrine::core
