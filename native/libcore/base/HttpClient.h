// The core service's HTTP client (libcurl): geo downloads, delay probes and
// DNS-over-HTTPS. One Client is one connection cache, so two requests on the
// same Client may share a kept-alive connection.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrine::http {

struct Options {
    std::string method = "GET"; // "HEAD" sends no body and reads none
    std::vector<std::string> headers; // "Name: value"
    std::string body; // sent when not empty (with the method as given)
    // Proxy URL ("socks5h://user:pass@127.0.0.1:1080", "http://..."); empty
    // means the proxies of the environment, unless noProxy.
    std::string proxy;
    bool noProxy = false;
    bool followRedirects = false;
    // The whole exchange, body included; 0 is no limit.
    std::chrono::milliseconds timeout {0};
    // A new connection that is closed after this exchange.
    bool freshConnection = false;
    // Applied to every socket before it connects (direct connections only).
    std::function<void(int fd)> socketControl;
    // Set by another thread, ends the exchange within about a second.
    const std::atomic<bool> *cancel = nullptr;
};

struct Result {
    long status = 0; // 0 when no response came
    std::string error; // empty on success; the transport's message otherwise
    bool timedOut = false; // the time-out passed
    bool aborted = false; // the body sink asked to stop
    bool ok() const { return error.empty(); }
};

// Receives the body in pieces; false stops the transfer.
using BodySink = std::function<bool(std::string_view piece)>;

class Client {
public:
    Client();
    ~Client();
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    // Sends one request. The sink sees the body only of a response whose
    // status the statusOk test accepts (all, when it is not given); a
    // refused status ends the transfer at once with Result::status set.
    Result perform(const std::string &url, const Options &options, const BodySink &sink,
                   const std::function<bool(long status)> &statusOk = {});

private:
    void *m_handle;
};

// Escapes a text as a URL query component.
std::string escape(std::string_view text);

} // namespace tavrine::http
