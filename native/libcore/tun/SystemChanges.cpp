#include "SystemChanges.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef SO_NETNS_COOKIE
#define SO_NETNS_COOKIE 71
#endif

namespace tavrine::tun {

namespace {

// A network namespace's cookie is never reused while the machine runs; its
// inode may be, after the namespace is gone. The inode is the fallback for
// kernels without cookies.
std::string namespaceKey()
{
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    uint64_t cookie = 0;
    socklen_t len = sizeof cookie;
    const bool haveCookie = s >= 0 && ::getsockopt(s, SOL_SOCKET, SO_NETNS_COOKIE, &cookie, &len) == 0;
    if (s >= 0)
        ::close(s);
    if (haveCookie)
        return "c" + std::to_string(cookie);
    struct stat st { };
    if (::stat("/proc/self/ns/net", &st) == 0)
        return "i" + std::to_string(st.st_ino);
    return "unknown";
}

// Changes of an earlier boot are gone with it, and the cookies started over.
std::string bootId()
{
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(in, id);
    return id;
}

// A folder only this user can write to: another user's file could
// otherwise tell a root core which filters to change.
bool privateFolder(const std::string &folder)
{
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st { };
    return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
        && (st.st_mode & 022) == 0;
}

} // namespace

SystemChanges::~SystemChanges()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::string SystemChanges::recordPath(const std::string &folder)
{
    return folder + "/tun-" + namespaceKey();
}

std::vector<std::string> SystemChanges::adopt(const std::string &folder, const std::vector<Kind> &kinds)
{
    std::lock_guard lock(m_mutex);
    m_folder = folder;
    // Read only where this process would write: a folder others can write
    // to may hold a record that is not ours.
    if (!privateFolder(folder))
        return {"tun: " + folder + " is not private; left as it is"};
    const std::string path = recordPath(folder);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return {};
    std::vector<std::string> notes;
    struct stat st { };
    bool kept = false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        notes.push_back("tun: " + path + " belongs to a core that still runs; left as it is");
    } else if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        notes.push_back("tun: " + path + " is not ours; left as it is");
    } else {
        std::string text;
        char buf[4096];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
            text.append(buf, static_cast<size_t>(n));
        std::istringstream lines(text);
        std::string line;
        std::getline(lines, line);
        if (line != "boot " + bootId()) {
            notes.push_back("tun: the changes in " + path + " were of an earlier boot");
        } else {
            std::vector<std::pair<std::string, std::string>> left; // kind, text
            while (std::getline(lines, line)) {
                std::istringstream fields(line);
                std::string kind, rest;
                if (!(fields >> kind))
                    continue;
                std::getline(fields, rest);
                if (!rest.empty() && rest.front() == ' ')
                    rest.erase(0, 1);
                left.emplace_back(std::move(kind), std::move(rest));
            }
            // In the order the kinds were given: one may hide behind another.
            for (const Kind &k : kinds)
                for (const auto &[kind, entry] : left)
                    if (kind == k.name && k.undo)
                        for (std::string &note : k.undo(entry))
                            notes.push_back(std::move(note));
            // A kind this run doesn't know (a newer core's) is not ours to
            // drop: it waits in our record for a run that can undo it.
            for (const auto &[kind, entry] : left) {
                const bool known
                    = std::any_of(kinds.begin(), kinds.end(), [&](const Kind &k) { return k.name == kind; });
                if (known)
                    continue;
                m_entries[{kind, entry}] = entry;
                kept = true;
                notes.push_back("tun: kept a change of unknown kind \"" + kind + "\" from " + path);
            }
        }
        ::unlink(path.c_str());
    }
    ::close(fd);
    if (kept)
        save();
    return notes;
}

void SystemChanges::record(const std::string &kind, const std::string &id, const std::string &text)
{
    std::lock_guard lock(m_mutex);
    auto [at, added] = m_entries.try_emplace({kind, id}, text);
    if (!added && at->second == text)
        return;
    at->second = text;
    save();
}

void SystemChanges::forget(const std::string &kind, const std::string &id)
{
    std::lock_guard lock(m_mutex);
    if (m_entries.erase({kind, id}))
        save();
}

void SystemChanges::save()
{
    if (m_folder.empty())
        return;
    const std::string path = recordPath(m_folder);
    if (m_entries.empty()) {
        if (m_fd >= 0) {
            ::unlink(path.c_str());
            ::close(m_fd);
            m_fd = -1;
        }
        return;
    }
    if (m_fd < 0) {
        if (!privateFolder(m_folder))
            return;
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return;
        // Another core of this namespace keeps its own record there.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return;
        }
        m_fd = fd;
    }
    std::string text = "boot " + bootId() + "\n";
    // The text last: the rest of the line, blanks and all.
    for (const auto &[key, entry] : m_entries)
        if (entry.find('\n') == std::string::npos)
            text += key.first + " " + entry + "\n";
    if (::ftruncate(m_fd, 0) != 0)
        return;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::pwrite(m_fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

} // namespace tavrine::tun
