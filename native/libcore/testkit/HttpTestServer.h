// A loopback HTTP/1.1 server for tests: a handler answers each request;
// connections are kept alive unless the handler closes them, and requests
// and connections are counted.
#pragma once

#include "base/Net.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavrine::testkit {

// A TCP socket listening on address (IPv4 or IPv6) at a port the kernel
// picks; port gets that port.
Fd listenTcp(const std::string &address, int backlog, int &port);

struct HttpRequestSeen {
    std::string method;
    std::string target; // path and query
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
    // Which accepted connection carried it, counted from 1: a connection of
    // another program's that found the port by chance carries no request.
    int connection = 0;
};

struct HttpAnswer {
    int status = 200;
    std::vector<std::string> headers; // "Name: value"
    std::string body;
    // A body of this many bytes made on the fly (instead of body).
    uint64_t generatedSize = 0;
    std::chrono::milliseconds wait {0}; // before the answer is written
    bool close = false; // close the connection after the answer
    bool reset = false; // close the connection at once, without answering
};

class HttpTestServer {
public:
    using Handler = std::function<HttpAnswer(const HttpRequestSeen &)>;
    explicit HttpTestServer(Handler handler, const std::string &address = "127.0.0.1");
    ~HttpTestServer();

    int port() const { return m_port; }
    std::string url(const std::string &path = "/") const;
    int requests() const { return m_requests; }
    int connections() const { return m_connections; }
    std::vector<HttpRequestSeen> seen() const;

private:
    void run();
    void serve(int fd, int connection);
    Handler m_handler;
    std::string m_address;
    int m_port = 0;
    Fd m_listener;
    std::atomic<bool> m_stop {false};
    std::atomic<int> m_requests {0};
    std::atomic<int> m_connections {0};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<std::thread> m_workers;
    std::vector<int> m_open;
    std::vector<HttpRequestSeen> m_seen;
};

} // namespace tavrine::testkit
