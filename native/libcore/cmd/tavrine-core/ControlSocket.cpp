/*
 * Serves requests on a Unix stream socket with one thread per connection. After listen() has made
 * the socket, serve() accepts in the calling thread and hands each descriptor to
 * serveConnection(), which checks the peer, reads one line, runs it through the service and writes
 * the reply. m_mutex guards the listener, the closing flag and the sets of open and held
 * descriptors, and m_idle wakes whoever waits on them. The threads are detached, so m_open is what
 * tells close() when they are done.
 */
#include "ControlSocket.h"

#include "Net.h"
#include "RequestLines.h"
#include "Text.h"
#include "StdioServer.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace tavrine::core {

bool readRequestLine(int fd, std::chrono::steady_clock::time_point deadline, std::string &line, std::string &refusal,
                     size_t maxLine)
{
    line.clear();
    refusal.clear();
    // Left uninitialised: only what arrives is ever touched.
    const auto buffer = std::make_unique_for_overwrite<char[]>(kReadBuffer);
    for (;;) {
        // Worked out anew each round, so a peer that sends byte by byte can't stretch the
        // deadline. Less than a whole millisecond left counts as none.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p {fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        const ssize_t n = ::recv(fd, buffer.get(), kReadBuffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return !line.empty();
        const std::string_view chunk(buffer.get(), static_cast<size_t>(n));
        const auto nl = chunk.find('\n');
        // Without a line feed nl is npos and the whole chunk is taken. Bytes after a line feed are
        // dropped, as a connection carries one request.
        const std::string_view part = chunk.substr(0, nl);
        // With maxLine 10 and 8 bytes held, a part of 2 still fits and a part of 3 is refused.
        if (line.size() + part.size() > maxLine) {
            // Refused without reading the rest: the connection ends with
            // the reply.
            line.append(part.substr(0, kExcerptBytes));
            refusal = tooLongMessage(line, maxLine);
            line.clear();
            return true;
        }
        line.append(part);
        if (nl != std::string_view::npos)
            return true;
    }
}

ControlSocket::ControlSocket(CoreService &service, Options options)
    : m_service(service)
    , m_options(std::move(options))
{ }

ControlSocket::~ControlSocket()
{
    close();
}

std::string ControlSocket::listen()
{
    if (!m_options.allowPeer)
        return "socket " + m_options.path + ": no peer check";
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    if (m_options.path.size() >= sizeof addr.sun_path)
        return "socket " + m_options.path + ": path too long";
    // The extra byte is the terminating null; the >= in the length check leaves room for it.
    std::memcpy(addr.sun_path, m_options.path.c_str(), m_options.path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return "socket " + m_options.path + ": " + std::strerror(errno);
    ::unlink(m_options.path.c_str());
    // bind fails on a path that exists, hence the unlink before it, and it creates the socket
    // file, so chmod can only come after it.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0
        || ::chmod(m_options.path.c_str(), m_options.mode) != 0) {
        // The text is built before the close, which may overwrite errno.
        const std::string error = "socket " + m_options.path + ": " + std::strerror(errno);
        ::close(fd);
        return error;
    }
    std::lock_guard lock(m_mutex);
    m_listener = fd;
    return {};
}

void ControlSocket::serve()
{
    for (;;) {
        int listener;
        {
            // At the bound, connections wait in the listen queue (and
            // connecting fails once it is full) instead of each taking a
            // thread.
            std::unique_lock lock(m_mutex);
            m_idle.wait(lock, [&] { return m_closing || m_open.size() < m_options.maxConnections; });
            if (m_closing || m_listener < 0)
                return;
            listener = m_listener;
        }
        // Called without the mutex, so connection threads can finish and close() can run while
        // this blocks.
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            {
                std::lock_guard lock(m_mutex);
                if (m_closing)
                    return;
            }
            // Running out of descriptors, for one, lasts a while; the pause keeps the loop from
            // spinning on it.
            if (errno != EINTR)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        std::lock_guard lock(m_mutex);
        // Closing may have begun after the accept returned. The descriptor isn't in m_open yet, so
        // it has to be closed here.
        if (m_closing) {
            ::close(fd);
            return;
        }
        // Listed before its thread starts and under the same lock, so close() can't find m_open
        // empty while a thread is about to run.
        m_open.insert(fd);
        std::thread([this, fd] { serveConnection(fd); }).detach();
    }
}

void ControlSocket::close()
{
    std::unique_lock lock(m_mutex);
    if (m_listener < 0 && m_open.empty())
        return;
    m_closing = true;
    m_idle.notify_all();
    if (m_listener >= 0) {
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        m_listener = -1;
    }
    // Only shut down, which wakes threads blocked on the socket. Each thread closes its own
    // descriptor, so the number can't be reused while that thread still works with it.
    for (int fd : m_open)
        ::shutdown(fd, SHUT_RDWR);
    m_idle.wait(lock, [&] { return m_open.empty(); });
}

void ControlSocket::stopAccepting(std::chrono::milliseconds drain)
{
    std::unique_lock lock(m_mutex);
    m_closing = true;
    m_idle.notify_all();
    if (m_listener >= 0) {
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        m_listener = -1;
    }
    // A held descriptor is in m_open too, so equal sizes mean only hold connections are left: with
    // 5 open and 2 held, this waits for 3.
    m_idle.wait_for(lock, drain, [&] { return m_open.size() == m_holding.size(); });
}

void ControlSocket::serveConnection(int fd)
{
    // Close and erase share one lock because the kernel may give the number to the next accept at
    // once; serve() can't insert it before the old entry is gone. The notify is under the lock as
    // well, since the object may be destroyed once close() sees m_open empty.
    const auto finish = [&] {
        std::lock_guard lock(m_mutex);
        ::close(fd);
        m_open.erase(fd);
        m_holding.erase(fd);
        m_idle.notify_all();
    };
    ucred cred {};
    socklen_t len = sizeof cred;
    const bool known = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0;
    if (!known || !m_options.allowPeer(cred.uid)) {
        if (m_options.refused)
            m_options.refused(known ? static_cast<long long>(cred.uid) : -1);
        finish();
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + m_options.deadline;
    std::string line, refusal;
    if (!readRequestLine(fd, deadline, line, refusal)) {
        finish();
        return;
    }
    if (m_options.lineRead)
        m_options.lineRead();
    Request request;
    std::string error;
    Reply reply;
    if (!refusal.empty() || !decodeRequest(line, request, error)) {
        if (!refusal.empty())
            error = refusal;
        reply = badRequest(error);
        if (m_options.badRequest)
            m_options.badRequest(error);
    } else if (request.method == "hold" && m_options.hold) {
        {
            std::lock_guard lock(m_mutex);
            // From here on stopAccepting() no longer waits for this connection.
            m_holding.insert(fd);
            m_idle.notify_all();
        }
        m_options.hold(fd, request);
        finish();
        return;
    } else {
        if (m_options.beforeHandle)
            m_options.beforeHandle(request, cred.uid);
        reply = m_service.handle(request);
        if (m_options.afterHandle)
            m_options.afterHandle(request, reply);
    }
    // A reply that can't go out within the deadline is lost.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A zero SO_SNDTIMEO would mean no limit at all, so nothing is sent once the time is up.
    if (left.count() > 0) {
        // 1500 ms become 1 s and 500000 µs.
        timeval tv {static_cast<time_t>(left.count() / 1000), static_cast<suseconds_t>((left.count() % 1000) * 1000)};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        writeAll(fd, encodeReply(reply) + "\n");
    }
    finish();
}

} // namespace tavrine::core
