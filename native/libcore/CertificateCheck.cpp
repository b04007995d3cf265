/*
 * Picks one outbound from a configuration, works out which server it dials and under which name,
 * and makes a bare TLS handshake with that server through libcurl. Peer and host verification stay
 * at libcurl's defaults, which are on. Only a failed verification yields text; success, timeouts,
 * refused connections and outbounds that don't qualify all give an empty string, so empty doesn't
 * prove that the certificate is good.
 */
#include "CertificateCheck.h"

#include <curl/curl.h>

#include <mutex>

namespace tavrine {

namespace {

// Calls can be nested without checks: a missing key or a value that is no object gives a shared
// null, and looking into that gives null again. The reference otherwise points into `value` and
// lives no longer than it does.
const Json &member(const Json &value, const char *key)
{
    static const Json none;
    if (!value.is_object())
        return none;
    const auto it = value.find(key);
    return it == value.end() ? none : *it;
}

// Null, false and empty strings, arrays or objects count as not set. A number counts as set, even
// 0.
bool present(const Json &value)
{
    if (value.is_null())
        return false;
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_string() || value.is_array() || value.is_object())
        return !value.empty();
    return true;
}

// curl calls this after creating the socket and before connecting it, so the caller can set
// options on the descriptor in time. `data` is the caller's std::function, passed by pointer.
int socketOption(void *data, curl_socket_t fd, curlsocktype purpose)
{
    if (purpose == CURLSOCKTYPE_IPCXN)
        (*static_cast<const std::function<void(int)> *>(data))(fd);
    return CURL_SOCKOPT_OK;
}

// A colon marks an IPv6 literal; the brackets keep its colons apart from the one before the port.
std::string bracketed(const std::string &host)
{
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

} // namespace

// Read `out` only after true: a bad port or an empty address is found after the fields were
// filled.
bool certificateTarget(const Json &outbound, CertificateTarget &out)
{
    const Json &stream = member(outbound, "streamSettings");
    if (textOf(stream, "security") != "tls" || present(member(outbound, "proxySettings"))
        || present(member(member(stream, "sockopt"), "dialerProxy")))
        return false;
    // Whatever changes what the engine trusts is its to decide;
    // allowInsecure is not among them, as it is taken out before the engine.
    const Json &tls = member(stream, "tlsSettings");
    for (const char *key : {"certificates", "disableSystemRoot", "pinnedPeerCertSha256",
                            "pinnedPeerCertificateChainSha256", "verifyPeerCertByName"})
        if (present(member(tls, key)))
            return false;
    const Json &settings = member(outbound, "settings");
    const Json *server = nullptr;
    // The first list with entries wins, and only its first server is looked at.
    for (const char *list : {"vnext", "servers"}) {
        const Json &entries = member(settings, list);
        if (entries.is_array() && !entries.empty()) {
            server = &entries.front();
            break;
        }
    }
    if (!server)
        return false;
    const Json &port = member(*server, "port");
    out.address = textOf(*server, "address");
    // A port written as text becomes 0 and fails the range test below.
    out.port = port.is_number_integer() ? port.get<int>() : 0;
    out.host = textOf(tls, "serverName");
    if (out.host.empty())
        out.host = out.address;
    return !out.address.empty() && out.port > 0 && out.port < 65536;
}

std::string certificateProblem(const CertificateTarget &target, std::chrono::milliseconds timeout,
                               const std::function<void(int fd)> &socketControl)
{
    static std::once_flag init;
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    // libcurl takes a timeout of 0 as no limit, so a spent budget must end here.
    if (timeout.count() <= 0)
        return {};
    CURL *curl = curl_easy_init();
    if (!curl)
        return {};
    const std::string port = std::to_string(target.port);
    const std::string url = "https://" + bracketed(target.host) + ":" + port + "/";
    // The name the certificate is checked against, at the server's address.
    curl_slist *connectTo =
        curl_slist_append(nullptr, (bracketed(target.host) + ":" + port + ":" + bracketed(target.address) + ":" + port)
                                       .c_str());
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // With host a.example, address b.example and port 443 the entry reads
    // "a.example:443:b.example:443": curl connects to b.example but sends and checks the name
    // a.example.
    curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connectTo);
    // Stops once the connection and its TLS handshake are done; no HTTP request is sent.
    curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
    // The star matches every host, so proxy variables in the environment don't divert the
    // handshake.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Servers that insist on their own protocols refuse a wrong offer; none
    // refuses no offer.
    curl_easy_setopt(curl, CURLOPT_SSL_ENABLE_ALPN, 0L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    // An empty function would throw when called, so the hook is installed only for a real one. Its
    // address stays valid because the transfer ends before this call returns.
    if (socketControl) {
        curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, socketOption);
        curl_easy_setopt(curl, CURLOPT_SOCKOPTDATA, &socketControl);
    }
    const CURLcode code = curl_easy_perform(curl);
    // The handle goes before the list, as curl keeps a pointer to the list and doesn't copy it.
    curl_easy_cleanup(curl);
    curl_slist_free_all(connectTo);
    if (code != CURLE_PEER_FAILED_VERIFICATION)
        return {};
    std::string reason = errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
    const std::string prefix = "SSL certificate problem: ";
    // "SSL certificate problem: certificate has expired" ends up as "server certificate not
    // verified: certificate has expired".
    if (reason.compare(0, prefix.size(), prefix) == 0)
        reason.erase(0, prefix.size());
    return std::string(kCertificateRefused) + ": " + reason;
}

std::string certificateProblemOf(const Json &config, const std::string &tag, std::chrono::milliseconds timeout,
                                 const std::function<void(int fd)> &socketControl)
{
    const Json &outbounds = member(config, "outbounds");
    if (!outbounds.is_array() || outbounds.empty())
        return {};
    const Json *chosen = &outbounds.front();
    // When several outbounds share the tag, the first one is taken.
    for (const Json &o : outbounds)
        if (textOf(o, "tag") == tag) {
            chosen = &o;
            break;
        }
    CertificateTarget target;
    if (!certificateTarget(*chosen, target))
        return {};
    return certificateProblem(target, timeout, socketControl);
}

} // namespace tavrine
