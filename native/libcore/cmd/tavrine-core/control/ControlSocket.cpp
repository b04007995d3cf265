/*
 * Serves the control protocol with one poll loop for connections that have not yet sent a whole
 * line, and one thread for each request. In serve(), acceptSome() takes connections in, readSome()
 * collects their lines, and dispatch() starts serveRequest() on a detached thread or refuses when
 * the uid has too many at work. The waiting list belongs to the loop alone; the descriptor sets
 * and per-uid counts are shared under m_mutex, with m_idle for those who wait on them. listen()
 * must succeed before serve(), and shutdown ends the loop before it closes the listener.
 */
#include "cmd/tavrine-core/control/ControlSocket.h"

#include "base/Net.h"
#include "cmd/tavrine-core/control/RequestLines.h"
#include "base/Text.h"
#include "cmd/tavrine-core/control/StdioServer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace tavrine::core {

namespace {

using Clock = std::chrono::steady_clock;

// New connections taken per turn of the loop, so that the request lines of
// those already in are read between the accepts of a flood.
constexpr int kAcceptsPerTurn = 64;
// A request line this long is decoded for its id alone only when it is
// short: the loop that reads every line must not stall on one.
constexpr size_t kDecodeForIdUpTo = 64 * 1024;

// A reply to a connection that gets no thread: it must not block the loop,
// and a peer that can't take it now doesn't get it.
void sendNow(int fd, const Reply &reply)
{
    // MSG_NOSIGNAL keeps a peer that has already gone from raising SIGPIPE in the process.
    const std::string text = encodeReply(reply) + "\n";
    (void)::send(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

} // namespace

// A connection that passed the peer check but has no whole line yet. An fd of -1 marks an entry
// whose descriptor was handed on or closed; it is to be erased, not closed again.
struct ControlSocket::Waiting {
    int fd = -1;
    uid_t uid = 0;
    Clock::time_point accepted;
    LineSplitter lines;
    // The refusal of a line past the bound, sent once the peer has written
    // it to its end (its rest is read and dropped): a peer that writes
    // before it reads still gets the answer.
    std::string refusal;
};

// If the eventfd can't be made, m_wake is negative and serve() returns at once, because nothing
// could wake its poll for closing.
ControlSocket::ControlSocket(CoreService &service, Options options)
    : m_service(service)
    , m_options(std::move(options))
    , m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{ }

ControlSocket::~ControlSocket()
{
    // Comes before m_wake is closed, since ending the loop writes to it.
    close();
    if (m_wake >= 0)
        ::close(m_wake);
}

std::string ControlSocket::listen()
{
    if (!m_options.allowPeer)
        return "socket " + m_options.path + ": no peer check";
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    if (m_options.path.size() >= sizeof addr.sun_path)
        return "socket " + m_options.path + ": path too long";
    std::memcpy(addr.sun_path, m_options.path.c_str(), m_options.path.size() + 1);
    // Non-blocking, so acceptSome() can accept until nothing is left without stalling the loop.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return "socket " + m_options.path + ": " + std::strerror(errno);
    ::unlink(m_options.path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd, SOMAXCONN) != 0
        || ::chmod(m_options.path.c_str(), m_options.mode) != 0) {
        // Taken before the close, which may overwrite errno.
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
    {
        std::lock_guard lock(m_mutex);
        if (m_closing || m_listener < 0 || m_wake < 0)
            return;
        // Set under the same lock as the check of m_closing: a shutdown either sees the loop and
        // waits for it, or keeps it from starting.
        m_serving = true;
    }
    // The wait for a line is part of the whole deadline and can't be longer than it.
    const auto firstLine = std::min(m_options.firstLineDeadline, m_options.deadline);
    // Left uninitialised: only what arrives is ever touched.
    const auto buffer = std::make_unique_for_overwrite<char[]>(kReadBuffer);
    // In the order of their connects: the first is the next to time out.
    std::vector<Waiting> waiting;
    std::vector<pollfd> fds;
    Clock::time_point acceptPause {};
    for (;;) {
        const auto now = Clock::now();
        const bool accepting = now >= acceptPause;
        fds.clear();
        fds.push_back({m_wake, POLLIN, 0});
        // poll skips a negative descriptor, so the slot stays in place during a pause and the
        // positions hold: 0 is the wake-up, 1 the listener, i + 2 belongs to waiting[i].
        fds.push_back({accepting ? m_listener : -1, POLLIN, 0});
        for (const Waiting &w : waiting)
            fds.push_back({w.fd, POLLIN, 0});
        auto until = Clock::time_point::max();
        if (!waiting.empty())
            until = waiting.front().accepted + firstLine;
        if (!accepting)
            until = std::min(until, acceptPause);
        int timeout = -1;
        // Rounded up, because with 0.4 ms left a timeout of 0 would make the loop spin until the
        // time came. A moment already past gives 0, as a negative timeout would wait for ever.
        if (until != Clock::time_point::max())
            timeout = static_cast<int>(
                std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(until - now).count()));
        const int r = ::poll(fds.data(), fds.size(), timeout);
        {
            std::lock_guard lock(m_mutex);
            // The eventfd is not read anywhere; this flag is what ends the loop once poll has
            // returned.
            if (m_closing)
                break;
        }
        if (r < 0 && errno != EINTR)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (r > 0) {
            // Has to run before waiting is changed, since fds was built from it by position.
            // Finished entries are therefore only marked here and erased after the loop.
            for (size_t i = 0; i < waiting.size(); ++i)
                if (fds[i + 2].revents != 0 && !readSome(waiting[i], buffer.get(), kReadBuffer))
                    waiting[i].fd = -1;
            std::erase_if(waiting, [](const Waiting &w) { return w.fd < 0; });
        }
        // A peer that sent no whole line in time gets no reply.
        const auto later = Clock::now();
        // Runs after the reads, so a line that has just arrived is dispatched rather than timed
        // out.
        std::erase_if(waiting, [&](const Waiting &w) {
            if (w.accepted + firstLine > later)
                return false;
            ::close(w.fd);
            return true;
        });
        // After a time-out or a failed poll the revents tell nothing, so an accept is simply
        // tried; with no one there it ends at once.
        if (accepting && (r <= 0 || fds[1].revents != 0)) {
            // After a lasting failure the listener would stay readable and poll would return at
            // once each time. The pause leaves it out for 100 ms while waiting connections are
            // still read.
            if (!acceptSome(waiting, buffer.get(), kReadBuffer))
                acceptPause = Clock::now() + std::chrono::milliseconds(100);
        }
    }
    for (const Waiting &w : waiting)
        ::close(w.fd);
    std::lock_guard lock(m_mutex);
    // Cleared only after the waiting descriptors are closed; stopServing() waits for this before
    // it closes the listener.
    m_serving = false;
    m_idle.notify_all();
}

// Takes in new connections, at most kAcceptsPerTurn at a time. False means an accept error that
// may last, such as too few descriptors, and asks the caller to pause.
bool ControlSocket::acceptSome(std::vector<Waiting> &waiting, char *buffer, size_t size)
{
    // At least 1, so that reaching the bound means the uid has an entry and the search for the
    // oldest below finds one.
    const size_t bound = std::max<size_t>(1, m_options.maxWaitingPerUid);
    for (int i = 0; i < kAcceptsPerTurn; ++i) {
        // The accepted socket doesn't inherit the listener's non-blocking mode: the loop has to
        // ask for MSG_DONTWAIT on each call, while the request's thread can block on it.
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        // Nothing left to accept, an interruption, or a peer that gave up before the accept: none
        // of these calls for a pause.
        if (fd < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED;
        ucred cred {};
        socklen_t len = sizeof cred;
        const bool known = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0;
        if (!known || !m_options.allowPeer(cred.uid)) {
            if (m_options.refused)
                m_options.refused(known ? static_cast<long long>(cred.uid) : -1);
            ::close(fd);
            continue;
        }
        const auto mine = [&] {
            return static_cast<size_t>(
                std::count_if(waiting.begin(), waiting.end(), [&](const Waiting &w) { return w.uid == cred.uid; }));
        };
        // With a bound of 4 and 4 waiting, one whose line turns out to be complete is dispatched
        // here, 3 remain, and the newcomer fits without anyone being closed.
        if (mine() >= bound) {
            // Lines that came since the last look are taken first: only a
            // connection that really said nothing is let go.
            for (Waiting &w : waiting)
                if (w.uid == cred.uid && !readSome(w, buffer, size))
                    w.fd = -1;
            std::erase_if(waiting, [](const Waiting &w) { return w.fd < 0; });
        }
        if (mine() >= bound) {
            // New entries go to the end and erasing keeps the order, so the first match is the one
            // that has waited longest.
            const auto oldest =
                std::find_if(waiting.begin(), waiting.end(), [&](const Waiting &w) { return w.uid == cred.uid; });
            Reply reply;
            reply.id = -1;
            reply.error = "too many idle connections of uid " + std::to_string(cred.uid) + ": "
                + std::to_string(bound) + " sent no request, the one that waited longest is closed";
            sendNow(oldest->fd, reply);
            ::close(oldest->fd);
            waiting.erase(oldest);
        }
        waiting.push_back(Waiting {fd, cred.uid, Clock::now(), LineSplitter(), {}});
    }
    return true;
}

// Reads once from a waiting connection. True means it goes on waiting; false means its descriptor
// was dispatched or closed, and the caller must mark the entry with -1 and erase it.
bool ControlSocket::readSome(Waiting &w, char *buffer, size_t size)
{
    const ssize_t n = ::recv(w.fd, buffer, size, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
        return true;
    bool got = false;
    std::string line, refusal;
    if (n > 0) {
        w.lines.feed(
            std::string_view(buffer, static_cast<size_t>(n)),
            [&](std::string &&l) {
            // Only the first line or refusal counts; whatever follows in the same chunk is
            // dropped.
            if (!got && w.refusal.empty())
                line = std::move(l);
            got = true;
            },
            [&](std::string message) {
            if (!got && w.refusal.empty())
                w.refusal = std::move(message);
            });
        // A refusal is ready only when the splitter is past the end of the long line; until then
        // the connection stays in the list.
        got = got || (!w.refusal.empty() && !w.lines.skipping());
        if (!got)
            return true;
    } else if (n == 0) {
        // A line ended by the end of input counts.
        w.lines.finish([&](std::string &&l) {
            line = std::move(l);
            got = true;
        });
        // At the end of input a refused line can't go on, so its refusal is due even without a
        // line feed.
        got = got || !w.refusal.empty();
    }
    if (got && !w.refusal.empty()) {
        refusal = std::move(w.refusal);
        line.clear();
    }
    // What gets to the close is a real read error or an end of input that left no line.
    if (got)
        dispatch(w, std::move(line), std::move(refusal));
    else
        ::close(w.fd);
    return false;
}

// Gives the line its thread, or answers at once that the uid has too many at work. Either way the
// descriptor no longer belongs to the waiting list.
void ControlSocket::dispatch(Waiting &w, std::string line, std::string refusal)
{
    if (m_options.lineRead)
        m_options.lineRead();
    std::unique_lock lock(m_mutex);
    size_t &busy = m_servingByUid[w.uid];
    if (busy >= m_options.maxServingPerUid) {
        // Copied because busy refers into the shared map, which may change once the lock is
        // released. A bound of 0 gets here with the entry just created, which is erased so that no
        // zero counts pile up.
        const size_t count = busy;
        if (count == 0)
            m_servingByUid.erase(w.uid);
        // Decoding and sending need no shared state, and request threads can finish in the
        // meantime.
        lock.unlock();
        Reply reply;
        reply.id = -1;
        Request request;
        std::string error;
        // The id lets the peer match the refusal to its request. A longer, refused or undecodable
        // line is answered with -1.
        if (refusal.empty() && line.size() <= kDecodeForIdUpTo && decodeRequest(line, request, error))
            reply.id = request.id;
        reply.error = "too many requests at once of uid " + std::to_string(w.uid) + ": " + std::to_string(count)
            + " are at work";
        sendNow(w.fd, reply);
        ::close(w.fd);
        return;
    }
    // Counted and listed before the thread starts, so a shutdown waits for it. The deadline runs
    // from the accept, so time spent waiting for the line is included.
    ++busy;
    m_open.insert(w.fd);
    std::thread([this, fd = w.fd, uid = w.uid, deadline = w.accepted + m_options.deadline, line = std::move(line),
                 refusal = std::move(refusal)]() mutable {
        serveRequest(fd, uid, deadline, std::move(line), std::move(refusal));
    }).detach();
}

// Ends the loop and closes the listener. The caller holds the lock, which is released during the
// wait. The loop uses m_listener without the mutex, so the descriptor may only be closed once
// m_serving is false.
void ControlSocket::stopServing(std::unique_lock<std::mutex> &lock)
{
    m_closing = true;
    m_idle.notify_all();
    if (m_serving) {
        const uint64_t one = 1;
        (void)!::write(m_wake, &one, sizeof one);
        m_idle.wait(lock, [&] { return !m_serving; });
    }
    if (m_listener >= 0) {
        ::close(m_listener);
        m_listener = -1;
    }
}

void ControlSocket::close()
{
    std::unique_lock lock(m_mutex);
    if (m_listener < 0 && m_open.empty() && !m_serving)
        return;
    stopServing(lock);
    // Shutting down wakes threads blocked on their sockets; each closes its own descriptor in
    // finish, so the number isn't reused under it.
    for (int fd : m_open)
        ::shutdown(fd, SHUT_RDWR);
    m_idle.wait(lock, [&] { return m_open.empty(); });
}

void ControlSocket::stopAccepting(std::chrono::milliseconds drain)
{
    std::unique_lock lock(m_mutex);
    stopServing(lock);
    // Held descriptors are in m_open as well, so equal sizes mean that only hold connections
    // remain.
    m_idle.wait_for(lock, drain, [&] { return m_open.size() == m_holding.size(); });
}

// Books bytes for a long line of this uid, waiting for room if need be. With a bound of 100 and 70
// held, 30 more fit and 31 wait; with nothing held even 150 get in. After true the same number
// must go back through giveLineRoom().
bool ControlSocket::takeLineRoom(uid_t uid, size_t bytes, Clock::time_point deadline)
{
    std::unique_lock lock(m_mutex);
    const bool room = m_idle.wait_until(lock, deadline, [&] {
        const auto it = m_longLineBytesByUid.find(uid);
        const size_t held = it == m_longLineBytesByUid.end() ? 0 : it->second;
        // One line alone always fits, whatever the bound.
        return m_closing || held == 0 || held + bytes <= m_options.maxLongLineBytesPerUid;
    });
    // Closing ends the wait as well, and then nothing is booked.
    if (!room || m_closing)
        return false;
    m_longLineBytesByUid[uid] += bytes;
    return true;
}

void ControlSocket::giveLineRoom(uid_t uid, size_t bytes)
{
    std::lock_guard lock(m_mutex);
    // An entry that falls to zero is removed; a missing one is read as nothing held.
    if (const auto it = m_longLineBytesByUid.find(uid); it != m_longLineBytesByUid.end() && (it->second -= bytes) == 0)
        m_longLineBytesByUid.erase(it);
    m_idle.notify_all();
}

void ControlSocket::serveRequest(int fd, uid_t uid, Clock::time_point deadline, std::string line, std::string refusal)
{
    // Heartbeats and other short requests never wait behind configurations.
    const size_t longBytes = line.size() > kDecodeForIdUpTo ? line.size() : 0;
    // True only after a successful booking, so finish gives back just what was taken. A line of
    // exactly 65536 bytes books nothing, one of 65537 books its full size.
    bool roomHeld = false;
    // The room is given back first, because giveLineRoom() locks the same non-recursive mutex.
    // Close and erase then share one lock, as the kernel may reuse the number at once. After the
    // erase close() may return and the object be destroyed, so nothing of it may be touched once
    // the lock is released.
    const auto finish = [&] {
        if (roomHeld)
            giveLineRoom(uid, longBytes);
        std::lock_guard lock(m_mutex);
        ::close(fd);
        m_open.erase(fd);
        m_holding.erase(fd);
        if (const auto it = m_servingByUid.find(uid); it != m_servingByUid.end() && --it->second == 0)
            m_servingByUid.erase(it);
        m_idle.notify_all();
    };
    if (longBytes) {
        roomHeld = takeLineRoom(uid, longBytes, deadline);
        // Time ran out or the socket is closing: the connection ends without a reply.
        if (!roomHeld) {
            finish();
            return;
        }
    }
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
            // From here on stopAccepting() doesn't wait for this connection, though close() still
            // does.
            m_holding.insert(fd);
            m_idle.notify_all();
        }
        m_options.hold(fd, request);
        finish();
        return;
    } else {
        // Set after decoding, so it holds the uid the kernel reported for the peer.
        request.peerUid = uid;
        if (m_options.beforeHandle)
            m_options.beforeHandle(request, uid);
        reply = m_service.handle(request);
        if (m_options.afterHandle)
            m_options.afterHandle(request, reply);
    }
    // A reply that can't go out within the deadline is lost.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // A zero SO_SNDTIMEO would mean no limit, so an expired deadline skips the send.
    if (left.count() > 0) {
        // 2345 ms become 2 s and 345000 µs.
        timeval tv {static_cast<time_t>(left.count() / 1000), static_cast<suseconds_t>((left.count() % 1000) * 1000)};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        writeAll(fd, encodeReply(reply) + "\n");
    }
    finish();
}

} // namespace tavrine::core
