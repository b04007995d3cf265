#include "base/HttpClient.h"

#include <curl/curl.h>

#include <mutex>

namespace tavrine::http {

namespace {

void globalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    CURL *curl = nullptr;
    const BodySink *sink = nullptr;
    const std::function<bool(long)> *statusOk = nullptr;
    bool checked = false;
    bool refusedStatus = false;
    bool sinkStopped = false;
};

long statusOf(CURL *curl)
{
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

size_t onBody(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const size_t n = size * count;
    if (!t->checked) {
        t->checked = true;
        if (t->statusOk && *t->statusOk && !(*t->statusOk)(statusOf(t->curl))) {
            t->refusedStatus = true;
            return CURL_WRITEFUNC_ERROR;
        }
    }
    if (t->sink && *t->sink && !(*t->sink)(std::string_view(data, n))) {
        t->sinkStopped = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

int onProgress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<const std::atomic<bool> *>(user)->load() ? 1 : 0;
}

int onSocket(void *user, curl_socket_t fd, curlsocktype purpose)
{
    if (purpose == CURLSOCKTYPE_IPCXN) {
        const auto *control = static_cast<const std::function<void(int)> *>(user);
        (*control)(fd);
    }
    return CURL_SOCKOPT_OK;
}

std::string lowerFirst(std::string text)
{
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

} // namespace

Client::Client()
{
    globalInit();
    m_handle = curl_easy_init();
}

Client::~Client()
{
    curl_easy_cleanup(static_cast<CURL *>(m_handle));
}

Result Client::perform(const std::string &url, const Options &options, const BodySink &sink,
                       const std::function<bool(long)> &statusOk)
{
    Result result;
    CURL *curl = static_cast<CURL *>(m_handle);
    if (!curl) {
        result.error = "http: no client";
        return result;
    }
    // Options of an earlier request on this handle must not leak into this
    // one; the connection cache survives the reset.
    curl_easy_reset(curl);
    Transfer transfer;
    transfer.curl = curl;
    transfer.sink = &sink;
    transfer.statusOk = &statusOk;
    char errorBuffer[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    if (options.method == "HEAD")
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    else if (options.method != "GET" || !options.body.empty())
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, options.method.c_str());
    if (!options.body.empty()) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, options.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(options.body.size()));
    }
    curl_slist *headers = nullptr;
    for (const auto &h : options.headers)
        headers = curl_slist_append(headers, h.c_str());
    if (headers)
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (!options.proxy.empty())
        curl_easy_setopt(curl, CURLOPT_PROXY, options.proxy.c_str());
    else if (options.noProxy)
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
    if (options.followRedirects) {
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    }
    if (options.timeout.count() > 0)
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
    if (options.freshConnection) {
        curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    }
    if (options.cancel) {
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, options.cancel);
    }
    if (options.socketControl) {
        curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, onSocket);
        curl_easy_setopt(curl, CURLOPT_SOCKOPTDATA, &options.socketControl);
    }

    const CURLcode code = curl_easy_perform(curl);
    if (headers)
        curl_slist_free_all(headers);
    result.status = statusOf(curl);
    if (code == CURLE_OK)
        return result;
    if (transfer.refusedStatus) {
        result.error = "HTTP " + std::to_string(result.status);
        return result;
    }
    result.aborted = transfer.sinkStopped;
    result.timedOut = code == CURLE_OPERATION_TIMEDOUT;
    const std::string method = options.method == "HEAD" ? "head" : options.method == "GET" ? "get" : options.method;
    result.error =
        lowerFirst(method) + " \"" + url + "\": " + (errorBuffer[0] ? errorBuffer : curl_easy_strerror(code));
    return result;
}

std::string escape(std::string_view text)
{
    static const char *hex = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
            || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace tavrine::http
