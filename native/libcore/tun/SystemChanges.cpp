#include "SystemChanges.h"

#include "Netlink.h"

#include <cerrno>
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

bool readInt(const std::string &path, int &out)
{
    std::ifstream in(path);
    return static_cast<bool>(in >> out);
}

} // namespace

std::string reversePathFilterFile(const std::string &interface)
{
    if (interface.empty() || interface.size() > 15 || interface == "." || interface == ".."
        || interface.find('/') != std::string::npos)
        return {};
    return "/proc/sys/net/ipv4/conf/" + interface + "/rp_filter";
}

SystemChanges &SystemChanges::instance()
{
    static SystemChanges changes;
    return changes;
}

std::string SystemChanges::recordPath(const std::string &folder)
{
    return folder + "/tun-" + namespaceKey();
}

std::vector<std::string> SystemChanges::adopt(const std::string &folder, const ProviderCleanup &cleanup)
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
            // The provider first: its own leftovers may hide behind ours.
            const size_t firstEnd = text.find('\n');
            std::istringstream providers(firstEnd == std::string::npos ? std::string() : text.substr(firstEnd + 1));
            for (std::string entry; std::getline(providers, entry);) {
                std::istringstream fields(entry);
                std::string kind;
                Provider p;
                if (!(fields >> kind) || kind != "provider"
                    || !(fields >> p.pid >> p.startTime >> p.resolvMounts >> p.program) || p.pid <= 0)
                    continue;
                std::getline(fields, p.file);
                if (!p.file.empty() && p.file.front() == ' ')
                    p.file.erase(0, 1);
                if (cleanup)
                    for (std::string &note : cleanup(p))
                        notes.push_back(std::move(note));
            }
            Netlink nl;
            while (std::getline(lines, line)) {
                std::istringstream fields(line);
                std::string kind;
                fields >> kind;
                if (kind == "rule") {
                    int family = 0;
                    Rule r;
                    if (!(fields >> family >> r.priority >> r.table) || (family != 4 && family != 6))
                        continue;
                    r.v6 = family == 6;
                    if (nl.hasRule(r.v6, r.priority, r.table) && nl.deleteRules(r.v6, r.priority, r.table))
                        notes.push_back("tun: removed the IPv" + std::to_string(family) + " rule at priority "
                                        + std::to_string(r.priority) + " a killed core left");
                } else if (kind == "rp_filter") {
                    std::string name;
                    int original = 0, set = 0, now = 0;
                    if (!(fields >> name >> original >> set))
                        continue;
                    const std::string file = reversePathFilterFile(name);
                    // Only what still is as we made it: someone may have
                    // chosen otherwise since.
                    if (file.empty() || !readInt(file, now) || now != set)
                        continue;
                    std::ofstream out(file);
                    if (out << original << '\n' && out.flush())
                        notes.push_back("tun: rp_filter of " + name + " back to " + std::to_string(original)
                                        + " after a killed core");
                }
            }
        }
        ::unlink(path.c_str());
    }
    ::close(fd);
    return notes;
}

void SystemChanges::recordRule(const Rule &rule)
{
    std::lock_guard lock(m_mutex);
    if (m_rules.insert(rule).second)
        save();
}

void SystemChanges::forgetRule(const Rule &rule)
{
    std::lock_guard lock(m_mutex);
    if (m_rules.erase(rule))
        save();
}

void SystemChanges::recordFilter(const std::string &interface, int original, int set)
{
    std::lock_guard lock(m_mutex);
    m_filters[interface] = {original, set};
    save();
}

void SystemChanges::forgetFilter(const std::string &interface)
{
    std::lock_guard lock(m_mutex);
    if (m_filters.erase(interface))
        save();
}

void SystemChanges::recordProvider(const Provider &provider)
{
    std::lock_guard lock(m_mutex);
    m_provider = provider;
    save();
}

void SystemChanges::forgetProvider(pid_t pid)
{
    std::lock_guard lock(m_mutex);
    if (m_provider && m_provider->pid == pid) {
        m_provider.reset();
        save();
    }
}

void SystemChanges::save()
{
    if (m_folder.empty())
        return;
    const std::string path = recordPath(m_folder);
    if (m_rules.empty() && m_filters.empty() && !m_provider) {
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
    for (const Rule &r : m_rules)
        text += "rule " + std::string(r.v6 ? "6" : "4") + " " + std::to_string(r.priority) + " "
            + std::to_string(r.table) + "\n";
    for (const auto &[name, values] : m_filters)
        text += "rp_filter " + name + " " + std::to_string(values.first) + " " + std::to_string(values.second) + "\n";
    // The file's name last: the rest of the line, blanks and all.
    if (m_provider && m_provider->file.find('\n') == std::string::npos)
        text += "provider " + std::to_string(m_provider->pid) + " " + std::to_string(m_provider->startTime) + " "
            + std::to_string(m_provider->resolvMounts) + " " + m_provider->program + " " + m_provider->file + "\n";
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
