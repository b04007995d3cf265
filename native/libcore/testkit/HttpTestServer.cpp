/*
 * Accepts TCP connections on one thread and serves each on a worker of its own, which reads a
 * request, records it, asks the handler for an answer and writes it, until the connection ends.
 * The handler runs without the mutex held, so several workers may be in it at once. m_mutex guards
 * the recorded requests, the workers and the open descriptors. Shutdown depends on its order: stop
 * and wake, end the accepting thread, then cut the open connections and join their workers.
 */
#include "testkit/HttpTestServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tavrine::testkit {

namespace {

std::string reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    default:
        return "Status";
    }
}

// Takes the head up to and including the CRLF of its last line. "GET /a HTTP/1.1" has its spaces
// at 3 and 6, so the target is the two characters from 4, "/a". False when the first line has
// fewer than two spaces; later lines without a colon are skipped.
bool parseHead(const std::string &head, HttpRequestSeen &out)
{
    const auto lineEnd = head.find("\r\n");
    const std::string first = head.substr(0, lineEnd);
    const auto sp1 = first.find(' ');
    const auto sp2 = first.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos)
        return false;
    out.method = first.substr(0, sp1);
    out.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t at = lineEnd + 2;
    while (at < head.size()) {
        const auto end = head.find("\r\n", at);
        const std::string line = head.substr(at, end - at);
        at = end == std::string::npos ? head.size() : end + 2;
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string value = line.substr(colon + 1);
        // For a value that is empty or all spaces the search gives npos, and the erase then clears
        // it whole.
        value.erase(0, value.find_first_not_of(' '));
        out.headers[name] = value;
    }
    return true;
}

} // namespace

Fd listenTcp(const std::string &address, int backlog, int &port)
{
    const bool v6 = address.find(':') != std::string::npos;
    Fd fd(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Zeroed, so the port passed to bind() is 0 and the kernel picks a free one; getsockname()
    // then writes the real one back here.
    sockaddr_storage ss {};
    socklen_t len;
    if (v6) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&ss);
        a->sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, address.c_str(), &a->sin6_addr);
        len = sizeof *a;
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(&ss);
        a->sin_family = AF_INET;
        ::inet_pton(AF_INET, address.c_str(), &a->sin_addr);
        len = sizeof *a;
    }
    ::bind(fd.get(), reinterpret_cast<sockaddr *>(&ss), len);
    ::listen(fd.get(), backlog);
    ::getsockname(fd.get(), reinterpret_cast<sockaddr *>(&ss), &len);
    port = v6 ? ntohs(reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port)
              : ntohs(reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
    return fd;
}

HttpTestServer::HttpTestServer(Handler handler, const std::string &address)
    : m_handler(std::move(handler))
    , m_address(address)
{
    // Listening starts before the thread does, so port() is settled and clients can already queue
    // when the constructor returns.
    m_listener = listenTcp(address, 128, m_port);
    m_thread = std::thread([this] { run(); });
}

HttpTestServer::~HttpTestServer()
{
    {
        // Under the mutex, so a worker can't test m_stop, miss the notification and then sleep out
        // its whole wait.
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    ::shutdown(m_listener.get(), SHUT_RDWR);
    // run() is what adds workers and descriptors, so once it has ended both lists are complete.
    m_thread.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(m_mutex);
        for (int fd : m_open)
            ::shutdown(fd, SHUT_RDWR);
        // Moved out so that the joins run without the mutex, which each worker needs to take its
        // descriptor off the list.
        workers = std::move(m_workers);
    }
    for (auto &w : workers)
        w.join();
}

std::string HttpTestServer::url(const std::string &path) const
{
    const bool v6 = m_address.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + m_address + "]" : m_address) + ":" + std::to_string(m_port) + path;
}

std::vector<HttpRequestSeen> HttpTestServer::seen() const
{
    std::lock_guard lock(m_mutex);
    return m_seen;
}

void HttpTestServer::run()
{
    while (!m_stop) {
        const int fd = acceptWithin(m_listener.get(), std::chrono::milliseconds(100));
        if (fd < 0)
            continue;
        const int connection = ++m_connections;
        std::lock_guard lock(m_mutex);
        m_open.push_back(fd);
        m_workers.emplace_back([this, fd, connection] { serve(fd, connection); });
    }
}

void HttpTestServer::serve(int fd, int connection)
{
    // Bytes past the current request stay here for the next round, so requests sent back to back
    // are answered in order.
    std::string pending;
    char buf[65536];
    for (;;) {
        size_t headEnd;
        while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                goto done;
            pending.append(buf, static_cast<size_t>(n));
        }
        HttpRequestSeen request;
        request.connection = connection;
        // The two extra bytes keep the last line's CRLF, which parseHead() needs even when there
        // are no headers.
        if (!parseHead(pending.substr(0, headEnd + 2), request))
            break;
        pending.erase(0, headEnd + 4);
        const size_t bodyLength =
            request.headers.count("content-length") ? std::stoul(request.headers["content-length"]) : 0;
        while (pending.size() < bodyLength) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                goto done;
            pending.append(buf, static_cast<size_t>(n));
        }
        request.body = pending.substr(0, bodyLength);
        pending.erase(0, bodyLength);
        ++m_requests;
        {
            std::lock_guard lock(m_mutex);
            m_seen.push_back(request);
        }
        const HttpAnswer answer = m_handler(request);
        if (answer.wait.count() > 0) {
            std::unique_lock lock(m_mutex);
            // Ends early when the destructor sets m_stop, so a long wait doesn't hold up shutdown.
            m_wake.wait_for(lock, answer.wait, [&] { return m_stop.load(); });
        }
        if (answer.reset) {
            // Lingering for zero seconds makes close() send a reset instead of an orderly end.
            linger l {1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            break;
        }
        const uint64_t size = answer.generatedSize ? answer.generatedSize : answer.body.size();
        std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason(answer.status) + "\r\n";
        for (const auto &h : answer.headers)
            head += h + "\r\n";
        head += "Content-Length: " + std::to_string(size) + "\r\n";
        if (answer.close)
            head += "Connection: close\r\n";
        head += "\r\n";
        if (!writeAll(fd, head))
            break;
        // A HEAD request still gets the Content-Length of the body it isn't sent.
        if (request.method != "HEAD") {
            if (answer.generatedSize) {
                // One block is written repeatedly, so the size costs no memory: 600000 bytes go
                // out as 262144, 262144 and 75712.
                const std::string block(256 * 1024, '<');
                uint64_t left = size;
                while (left > 0 && !m_stop) {
                    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
                    if (!writeAll(fd, std::string_view(block.data(), n)))
                        goto done;
                    left -= n;
                }
            } else if (!writeAll(fd, answer.body)) {
                break;
            }
        }
        if (answer.close)
            break;
    }
done:
    // Removal and close share the lock, so the destructor can't shut down a descriptor number that
    // has since been reused.
    std::lock_guard lock(m_mutex);
    m_open.erase(std::remove(m_open.begin(), m_open.end(), fd), m_open.end());
    ::close(fd);
}

} // namespace tavrine::testkit
