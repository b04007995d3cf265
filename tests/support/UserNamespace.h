// Lets a test run by a normal user make namespaces of its own: the process
// becomes root of a new user namespace (its uid and gid mapped to 0), which
// then owns every namespace it makes next, TUN devices and routes included.
// Plain POSIX, for the core's tests and the desktop's alike.
#pragma once

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <unistd.h>

namespace tavrine::test {

namespace detail {

inline bool writeProcFile(const char *path, const std::string &text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    return ok;
}

} // namespace detail

// Nothing to do for root. Call before any thread starts (the kernel refuses
// a threaded process); false with the reason in error when refused.
inline bool becomeNamespaceRoot(std::string &error)
{
    if (::geteuid() == 0)
        return true;
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER) != 0) {
        error = std::string("unshare(CLONE_NEWUSER) as a normal user: ") + std::strerror(errno);
        return false;
    }
    // setgroups must be denied before an unprivileged process may map its gid.
    if (!detail::writeProcFile("/proc/self/setgroups", "deny")
        || !detail::writeProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1")
        || !detail::writeProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        error = std::string("mapping the user into its namespace: ") + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace tavrine::test
