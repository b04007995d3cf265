/*
 * Asks an outbound's server directly why it can't be reached. probeTarget first reduces the JSON
 * to a host and port, or turns down outbounds for which a TCP connect would prove nothing.
 * probeFailure then connects with libcurl, writes nothing, and turns curl's code and the socket's
 * errno into one of the header's phrases. If the connect succeeds, droppedAtOnce watches the open
 * socket briefly for a close or a reset.
 */
#include "delay/DelayFailure.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/socket.h>

namespace tavrine::delay {

namespace {

// Null and empty strings, arrays and objects count as unset, so an empty dialerProxy doesn't stop
// a probe; a number or a boolean counts as set, even 0 or false.
bool present(const Json &value)
{
    if (value.is_null())
        return false;
    if (value.is_string() || value.is_array() || value.is_object())
        return !value.empty();
    return true;
}

// curl calls this between creating the socket and connecting it, so an option set here covers the
// first packet too. data points at the caller's std::function, which must outlive the transfer.
int socketOption(void *data, curl_socket_t fd, curlsocktype purpose)
{
    if (purpose == CURLSOCKTYPE_IPCXN)
        (*static_cast<const std::function<void(int)> *>(data))(fd);
    return CURL_SOCKOPT_OK;
}

// In a URL an IPv6 literal needs brackets to keep its colons apart from the port's: "::1" becomes
// "[::1]".
std::string bracketed(const std::string &host)
{
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

std::string named(const char *words, const std::string &detail)
{
    return std::string(words) + ": " + detail;
}

// A server that takes the connection and drops it at once (a wrong port,
// a filter in front of it) does so within this; one that waits for the
// client to speak first, as every proxy protocol's server does, is left.
constexpr std::chrono::milliseconds kDropWait {300};

// After a plain connect: whether the server dropped it unasked.
std::string droppedAtOnce(CURL *curl, std::chrono::milliseconds left)
{
    curl_socket_t fd = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(curl, CURLINFO_ACTIVESOCKET, &fd) != CURLE_OK || fd == CURL_SOCKET_BAD)
        return {};
    pollfd p {fd, POLLIN, 0};
    // With 1000 ms left this waits 300 ms, with 120 ms left only 120. Silence until then names no
    // failure.
    if (::poll(&p, 1, static_cast<int>(std::min(left, kDropWait).count())) <= 0)
        return {};
    char byte = 0;
    // Peeking leaves the data queued, as only the result matters: 0 is an orderly close, 1 a
    // server that spoke first, which is no failure.
    const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK);
    if (n == 0)
        return named(kServerReset, "it closed the connection at once");
    if (n < 0 && errno == ECONNRESET)
        return named(kServerReset, std::strerror(ECONNRESET));
    return {};
}

} // namespace

bool probeTarget(const Json &outbound, ProbeTarget &out)
{
    static const std::set<std::string> overUdp = {"hysteria", "wireguard"};
    const std::string protocol = textOf(outbound, "protocol");
    const Json &stream = memberOf(outbound, "streamSettings");
    const std::string network = textOf(stream, "network");
    // A TCP connect says nothing about a server listening on UDP, and behind another proxy this
    // client wouldn't dial the server itself.
    if (overUdp.count(protocol) || network == "kcp" || network == "mkcp" || network == "quic"
        || present(memberOf(outbound, "proxySettings"))
        || present(memberOf(memberOf(stream, "sockopt"), "dialerProxy")))
        return false;
    const Json &settings = memberOf(outbound, "settings");
    const Json *server = nullptr;
    for (const char *list : {"vnext", "servers"}) {
        const Json &entries = memberOf(settings, list);
        if (entries.is_array() && !entries.empty()) {
            server = &entries.front();
            break;
        }
    }
    if (!server)
        return false;
    const Json &port = memberOf(*server, "port");
    out.host = textOf(*server, "address");
    // A port that isn't a JSON integer, such as the string "443", becomes 0 and fails the range
    // check. out is written even then, so it counts only after true.
    out.port = port.is_number_integer() ? port.get<int>() : 0;
    return !out.host.empty() && out.port > 0 && out.port < 65536;
}

std::string probeFailure(const ProbeTarget &target, std::chrono::milliseconds timeout,
                         const std::function<void(int fd)> &socketControl)
{
    static std::once_flag init;
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    // curl takes a time-out of 0 as no limit, so spent time must end the probe here.
    if (timeout.count() <= 0)
        return {};
    const auto started = std::chrono::steady_clock::now();
    CURL *curl = curl_easy_init();
    if (!curl)
        return {};
    // A plain connect and nothing written: a TLS greeting of ours would tell
    // this client apart from the engine on the wire, which only the engine's
    // own handshake may show a server.
    const std::string url = "http://" + bracketed(target.host) + ":" + std::to_string(target.port) + "/";
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
    // Ignores proxies set in the environment too; through one, the connect would test the proxy
    // instead of the server.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    if (socketControl) {
        curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, socketOption);
        curl_easy_setopt(curl, CURLOPT_SOCKOPTDATA, &socketControl);
    }
    const CURLcode code = curl_easy_perform(curl);
    long osErrno = 0;
    curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osErrno);
    const std::string detail = errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
    std::string failure;
    // Causes without a phrase of their own, a time-out among them, leave failure empty, and the
    // caller keeps the error it had.
    if (code == CURLE_OK) {
        const auto spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        failure = droppedAtOnce(curl, timeout - spent);
    } else if (code == CURLE_COULDNT_RESOLVE_HOST) {
        failure = named(kNameNotResolved, target.host);
    } else if (osErrno == ECONNREFUSED) {
        failure = named(kServerRefused, std::strerror(ECONNREFUSED));
    } else if (osErrno == ECONNRESET || detail.find("reset by peer") != std::string::npos) {
        failure = named(kServerReset, std::strerror(ECONNRESET));
    }
    // This closes the socket, so it has to follow droppedAtOnce.
    curl_easy_cleanup(curl);
    return failure;
}

} // namespace tavrine::delay
