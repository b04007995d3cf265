/*
 * Starting a relay brings up an engine instance and a loopback listener, lists the relay by id and
 * spawns two threads: one accepts clients, the other waits for the lifetime to pass. Each accepted
 * connection gets a thread of its own, which checks the account, dials the target through the
 * instance and copies bytes until a side ends. The table's threads share one state, whose mutex
 * guards the relay map and the thread count; each relay has a second mutex for its closed flag and
 * open sockets. However a relay ends, it leaves the map first and is closed after that, and the
 * table's destructor returns only once the thread count is zero.
 */
#include "delay/Relay.h"

#include "delay/EngineHost.h"
#include "base/Net.h"
#include "base/Text.h"

#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <poll.h>
#include <set>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace tavrine::delay {

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kReadBuffer = 4096;
// A request head beyond this is no proxy request of ours.
constexpr size_t kMaxHead = 64 * 1024;

// Never negative, because poll takes a negative time-out as "wait for ever". Fractions are cut, so
// 0.9 ms left gives 0, which makes poll look once without waiting.
int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// A hang-up or socket error counts as readable too, since poll reports those unasked; the recv
// that follows tells them from data. False means the time ran out or poll failed.
bool waitReadable(int fd, int timeoutMs)
{
    pollfd p {fd, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    return r > 0;
}

std::string base64(const std::string &text)
{
    // EVP_EncodeBlock writes four characters per started group of three bytes, plus a closing NUL
    // that needs the extra byte. For 4 bytes the buffer is 4 * 2 + 1 = 9, n is 8, and the resize
    // drops the NUL.
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                                  reinterpret_cast<const unsigned char *>(text.data()), static_cast<int>(text.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

bool equalInConstantTime(const std::string &a, const std::string &b)
{
    // The sizes must be compared first, as CRYPTO_memcmp reads a.size() bytes from both. Its
    // running time doesn't tell where the first difference is.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

struct ProxyRequest {
    std::string method;
    std::string target;
    std::string authorization;
    bool hasAuthorization = false;
};

// Reads one request head; rest holds what came after it.
bool readRequest(int fd, Clock::time_point deadline, ProxyRequest &out, std::string &rest)
{
    std::string data;
    char buf[kReadBuffer];
    size_t end;
    // The whole of data is searched each time, so an end mark split over two reads is found. The
    // one deadline covers all reads together. Size is checked before reading, so data can grow to
    // 65536 + 4096 bytes at most.
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
        if (data.size() > kMaxHead || !waitReadable(fd, remainingMs(deadline)))
            return false;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.append(buf, static_cast<size_t>(n));
    }
    rest = data.substr(end + 4);
    // Keeps the line end of the last line, so every find in the header loop succeeds. For "CONNECT
    // a:1 HTTP/1.1", "X: y" and the blank line, end is 26 and head has 28 characters; the loop
    // reads from 22 to 26, then stops at 28.
    const std::string head = data.substr(0, end + 2);
    size_t at = head.find("\r\n");
    const std::string first = head.substr(0, at);
    const auto sp1 = first.find(' ');
    const auto sp2 = first.rfind(' ');
    // With a single space both searches give the same position, and the line is refused for
    // lacking one of its three parts.
    if (sp1 == std::string::npos || sp2 == sp1 || !startsWith(first.substr(sp2 + 1), "HTTP/"))
        return false;
    out.method = first.substr(0, sp1);
    out.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    for (at += 2; at < head.size();) {
        const auto lineEnd = head.find("\r\n", at);
        const std::string line = head.substr(at, lineEnd - at);
        at = lineEnd + 2;
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            return false;
        const std::string name = lower(std::string_view(line).substr(0, colon));
        // The first such header counts and later ones are ignored. The value keeps its "Basic "
        // prefix, as the relay's auth string has it too.
        if (name == "proxy-authorization" && !out.hasAuthorization) {
            out.authorization = std::string(trim(std::string_view(line).substr(colon + 1)));
            out.hasAuthorization = true;
        }
    }
    return true;
}

// Whether the engine gave up on the target within the window: it closes a
// tunnelled connection at once when routing blocks it or the target refuses.
bool closedEarly(int server, int windowMs)
{
    if (!waitReadable(server, windowMs))
        return false;
    char byte;
    // Peeking leaves the byte in the socket for pump to deliver. Zero is an orderly close and a
    // negative result an error; a target that stays silent for the window passes as well.
    const ssize_t n = ::recv(server, &byte, 1, MSG_PEEK);
    return n <= 0;
}

// Copies both ways until either side ends, then closes both.
void pump(int client, int server)
{
    pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    char buf[65536];
    for (;;) {
        // Waits without a time-out, so an idle tunnel stays open until a side ends or the relay's
        // close() shuts the sockets down.
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        for (int i = 0; i < 2; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR)
                continue;
            // p[1 - i] is the other side. The end of one direction ends the whole connection.
            if (n <= 0 || !writeAll(p[1 - i].fd, std::string_view(buf, static_cast<size_t>(n))))
                return;
        }
    }
}

} // namespace

// No thread holds this mutex and a relay's mutex together: relays are taken out of the map under
// it and closed after it is released. Keep it so, or an order between the two locks is needed.
struct RelayTable::State {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Relay>> relays;
    // Every relay thread is counted here, so the table outlives none of
    // them: a thread left running would touch the engine host and the
    // instance after they are gone.
    std::condition_variable threadsDone;
    int threads = 0;
};

namespace {

void spawn(const std::shared_ptr<RelayTable::State> &state, std::function<void()> work)
{
    {
        // Counted by the caller, before the thread exists. The accept loop is itself still counted
        // while it adds a connection's thread, so the count can't reach zero in between.
        std::lock_guard lock(state->mutex);
        ++state->threads;
    }
    // The exchange moves the work into a temporary that dies at the end of its statement, taking
    // its captures with it. The thread's own hold on state stays until after the notification.
    std::thread([state, work = std::move(work)]() mutable {
        // What the work holds (the last hold on a relay, say) is let go
        // before the count says the thread is done.
        std::exchange(work, nullptr)();
        {
            std::lock_guard lock(state->mutex);
            --state->threads;
        }
        // The destructor may already have seen zero and returned by now; the state captured here
        // keeps the condition variable alive for this call.
        state->threadsDone.notify_all();
    }).detach();
}

} // namespace

// Held by the map and by each of its threads, so the instance and the mutexes last until the last
// connection is done, even after the relay was stopped.
struct RelayTable::Relay : std::enable_shared_from_this<Relay> {
    std::string id;
    std::unique_ptr<engine::Instance> inst;
    Fd listener;
    Fd wake; // an eventfd that tells the accept loop and the timer to end
    std::string auth;
    Timing timing;
    std::once_flag once;
    std::mutex mutex;
    std::condition_variable closedCv;
    bool closed = false;
    // Sockets of connections being served, woken when the relay closes.
    std::set<int> streams;

    // Holds a connection's socket in streams for the guard's lifetime;
    // declared after the socket, so it is let go before the socket closes
    // and a number the system hands out again is never shut down.
    struct Watch {
        Relay &relay;
        int fd;
        bool open;
        Watch(Relay &r, int s)
            : relay(r)
            , fd(s)
        {
            std::lock_guard lock(relay.mutex);
            // Read under the lock that close() sets the flag under: a socket is either listed in
            // time to be shut down, or its handler sees open as false and leaves.
            open = !relay.closed;
            if (open && fd >= 0)
                relay.streams.insert(fd);
        }
        ~Watch()
        {
            std::lock_guard lock(relay.mutex);
            relay.streams.erase(fd);
        }
        Watch(const Watch &) = delete;
        Watch &operator=(const Watch &) = delete;
    };

    void close()
    {
        // A stop, the expiry and the table's end may meet here. One of them does the work, and the
        // others wait until it is finished.
        std::call_once(once, [this] {
            {
                std::lock_guard lock(mutex);
                closed = true;
                // Shutting down, not closing, wakes threads blocked in poll or recv while the
                // descriptors stay with their owners.
                for (const int fd : streams)
                    ::shutdown(fd, SHUT_RDWR);
            }
            closedCv.notify_all();
            const uint64_t one = 1;
            // Nothing reads the eventfd, so it stays readable, and the accept loop sees it even if
            // it polls later.
            [[maybe_unused]] const auto n = ::write(wake.get(), &one, sizeof one);
            // New connections are refused from here on.
            ::shutdown(listener.get(), SHUT_RDWR);
            // Only closed here, not destroyed: a connection thread may still be dialling through
            // the instance.
            inst->close();
        });
    }

    void serve(const std::shared_ptr<State> &state)
    {
        pollfd p[2] = {{listener.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
        for (;;) {
            if (::poll(p, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (p[1].revents)
                return;
            const int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                // A client that left before it was accepted is no reason to stop accepting.
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return;
            }
            spawn(state, [self = shared_from_this(), fd] { self->handle(Fd(fd)); });
        }
    }

    void handle(Fd client)
    {
        const Watch clientWatch(*this, client.get());
        if (!clientWatch.open)
            return;
        const auto deadline = Clock::now() + timing.clientDeadline;
        ProxyRequest request;
        std::string rest;
        if (!readRequest(client.get(), deadline, request, rest))
            return;
        // Checked before the method, so a client without the account gets the same 407 whatever it
        // asks for.
        if (!request.hasAuthorization || !equalInConstantTime(request.authorization, auth)) {
            writeAll(client.get(),
                     "HTTP/1.1 407 Proxy Authentication Required\r\n"
                     "Proxy-Authenticate: Basic realm=\"tavrine\"\r\n"
                     "Connection: close\r\n"
                     "Content-Length: 0\r\n\r\n");
            return;
        }
        if (request.method != "CONNECT") {
            writeAll(client.get(), "HTTP/1.1 405 Method Not Allowed\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        std::string error;
        const Fd server = EngineHost::dialThrough(*inst, "tcp", request.target, error);
        // The relay may have closed during the dial, when this socket wasn't listed yet; open is
        // then false.
        const Watch serverWatch(*this, server.get());
        if (!serverWatch.open)
            return;
        // What the client sent right behind its request goes first; it may
        // make the target answer before the watch below ends.
        if (!server.valid() || (!rest.empty() && !writeAll(server.get(), rest))
            || closedEarly(server.get(),
                           std::min<int>(remainingMs(deadline), static_cast<int>(timing.failureWindow.count())))) {
            // The client gets the same answer for a failed dial, a failed first write and an early
            // close. By default the watch lasts 60 ms, or less near the deadline: with 20 ms left,
            // it lasts 20.
            writeAll(client.get(), "HTTP/1.1 502 Bad Gateway\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        if (!writeAll(client.get(), "HTTP/1.1 200 Connection Established\r\n\r\n"))
            return;
        pump(client.get(), server.get());
    }

    void expire(std::weak_ptr<State> table)
    {
        {
            std::unique_lock lock(mutex);
            // Returns the flag's value: true means somebody else closed the relay, at once if that
            // came before the wait.
            if (closedCv.wait_for(lock, timing.lifetime, [this] { return closed; }))
                return;
        }
        if (const auto state = table.lock()) {
            std::lock_guard lock(state->mutex);
            const auto it = state->relays.find(id);
            // A stop may have removed the entry since the wait ended, so only an entry that is
            // this very relay is erased.
            if (it != state->relays.end() && it->second.get() == this)
                state->relays.erase(it);
        }
        close();
    }
};

RelayTable::RelayTable(EngineHost &host)
    : m_host(host)
    , m_state(std::make_shared<State>())
{ }

RelayTable::~RelayTable()
{
    std::map<std::string, std::shared_ptr<Relay>> relays;
    {
        std::lock_guard lock(m_state->mutex);
        // Emptied under the lock but closed outside it, because expiring relays and ending threads
        // need the same mutex.
        relays.swap(m_state->relays);
    }
    for (auto &[id, relay] : relays)
        relay->close();
    relays.clear();
    // Stopped and expired relays' threads are waited for as well.
    std::unique_lock lock(m_state->mutex);
    m_state->threadsDone.wait(lock, [this] { return m_state->threads == 0; });
}

std::string RelayTable::start(const std::string &config, Json &reply)
{
    auto relay = std::make_shared<Relay>();
    std::string error;
    // Comes first, so a configuration the engine refuses never opens a port.
    relay->inst = m_host.startTemporary(config, error);
    if (!relay->inst)
        return error;
    relay->listener = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port is left at 0, so the kernel picks a free one, and getsockname writes it back into a
    // for the reply.
    if (!relay->listener.valid() || ::bind(relay->listener.get(), reinterpret_cast<sockaddr *>(&a), sizeof a) != 0
        || ::listen(relay->listener.get(), 64) != 0
        || ::getsockname(relay->listener.get(), reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        // errno is read before the instance is closed, which could change it.
        error = std::string("listen tcp 127.0.0.1:0: ") + std::strerror(errno);
        relay->inst->close();
        return error;
    }
    relay->wake = Fd(::eventfd(0, EFD_CLOEXEC));
    relay->id = randomHex(8);
    const std::string password = randomHex(16);
    relay->auth = "Basic " + base64("tavrine:" + password);
    // A copy, so a later change to the table's timing affects only relays started after it.
    relay->timing = timing;
    {
        std::lock_guard lock(m_state->mutex);
        // Listed before its timer starts; otherwise a very short lifetime could pass first and
        // leave an expired relay in the map.
        m_state->relays[relay->id] = relay;
    }
    spawn(m_state, [relay, table = std::weak_ptr<State>(m_state)] { relay->expire(table); });
    spawn(m_state, [relay, state = m_state] { relay->serve(state); });
    reply = {{"id", relay->id}, {"port", ntohs(a.sin_port)}, {"user", "tavrine"}, {"password", password}};
    return {};
}

void RelayTable::stop(const std::string &id)
{
    std::shared_ptr<Relay> relay;
    {
        std::lock_guard lock(m_state->mutex);
        const auto it = m_state->relays.find(id);
        if (it == m_state->relays.end())
            return;
        relay = std::move(it->second);
        m_state->relays.erase(it);
    }
    // Doesn't wait for the relay's threads to end; the table's destructor does that.
    relay->close();
}

} // namespace tavrine::delay
