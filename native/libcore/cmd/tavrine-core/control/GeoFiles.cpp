/*
 * Installs and removes a profile's two geo files. downloadGeo() picks the target folder and the
 * source of the defaults, then for each file either copies the default or fetches the given URL.
 * Both ways write through PartFile to a ".part" file, which is deleted unless finish() is reached,
 * so a transfer that breaks off leaves the target as it was. A download must also keep to the size
 * limit and pass validGeoFile(); a copied default is not parsed. Errors are returned as text,
 * empty on success, and the first one ends the run, leaving a file already installed in place.
 */
#include "cmd/tavrine-core/control/GeoFiles.h"

#include "base/HttpClient.h"
#include "base/ProtoWire.h"
#include "base/Text.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrine::core {

namespace fs = std::filesystem;

namespace {

const char *const kFiles[] = {"geoip.dat", "geosite.dat"};

std::string systemError(const std::string &context, int code)
{
    return context + ": " + std::strerror(code);
}

// An entry is valid when every field parses and one is a non-empty code
// (field 1, length-delimited).
bool validEntry(std::string_view entry)
{
    proto::Reader reader(entry);
    proto::Field field;
    bool hasCode = false;
    while (reader.next(field))
        if (field.number == 1 && field.isBytes() && !field.bytes.empty())
            hasCode = true;
    // The loop ends both at the end of the data and at a malformed field; ok() tells the two
    // apart.
    return reader.ok() && hasCode;
}

bool isLoopbackLiteral(const std::string &host)
{
    in_addr v4;
    in6_addr v6;
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    if (::inet_pton(AF_INET6, host.c_str(), &v6) != 1)
        return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6))
        return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

// Moves the finished ".part" file into place.
std::string replaceTarget(const std::string &part, const std::string &target)
{
    std::error_code ec;
    fs::remove(target, ec);
    if (::rename(part.c_str(), target.c_str()) != 0) {
        // Saved at once, because unlink() may overwrite errno.
        const int e = errno;
        ::unlink(part.c_str());
        return systemError("rename " + part + " " + target, e);
    }
    return {};
}

// Owns the ".part" file and its descriptor until finish(). Opening may fail, so error() must be
// checked before the first write().
class PartFile {
public:
    explicit PartFile(const std::string &target)
        : m_path(target + ".part")
    {
        m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (m_fd < 0)
            m_error = systemError("open " + m_path, errno);
    }
    ~PartFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_kept)
            ::unlink(m_path.c_str());
    }
    const std::string &path() const { return m_path; }
    const std::string &error() const { return m_error; }
    bool write(std::string_view data)
    {
        // write() may take only part of the data or be interrupted by a signal, so it repeats with
        // the rest.
        while (!data.empty()) {
            const ssize_t n = ::write(m_fd, data.data(), data.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                m_error = systemError("write " + m_path, errno);
                return false;
            }
            data.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }
    std::string close()
    {
        // Clearing m_fd first keeps the destructor from closing the descriptor again. The result
        // matters because some write errors show up only at close.
        const int fd = std::exchange(m_fd, -1);
        if (::close(fd) != 0)
            return systemError("close " + m_path, errno);
        return {};
    }
    // Moves it into place; from then on it is no longer removed.
    std::string finish(const std::string &target)
    {
        // Set before the move, because replaceTarget() deletes the ".part" file itself when the
        // rename fails.
        m_kept = true;
        return replaceTarget(m_path, target);
    }

private:
    std::string m_path;
    std::string m_error;
    int m_fd = -1;
    bool m_kept = false;
};

std::string fetch(http::Client &client, const std::string &url, const std::string &userAgent, const std::string &proxy,
                  const GeoLimits &limits, const std::string &target)
{
    if (!startsWith(url, "https://") && !startsWith(url, "http://"))
        return "only http(s) addresses";
    // Opened before the request, so a folder that can't be written fails without any network
    // traffic.
    PartFile part(target);
    if (!part.error().empty())
        return part.error();
    http::Options options;
    options.followRedirects = true;
    options.timeout = limits.timeout;
    options.proxy = proxy;
    if (!userAgent.empty())
        options.headers.push_back("User-Agent: " + userAgent);
    uint64_t written = 0;
    bool tooLarge = false;
    bool writeFailed = false;
    const http::Result r = client.perform(
        url, options,
        [&](std::string_view piece) {
        // Tested before writing, so the file never grows past the limit. With a limit of 100 and
        // 90 written, a piece of 10 is taken and one of 11 stops the transfer.
        if (written + piece.size() > limits.maxBytes) {
            tooLarge = true;
            return false;
        }
        written += piece.size();
        if (!part.write(piece)) {
            writeFailed = true;
            return false;
        }
        return true;
        },
        [](long status) { return status >= 200 && status <= 299; });
    // The flags come before r.ok(), so the caller gets the reason noted in the callback and not
    // the client's error for a stopped transfer.
    if (tooLarge)
        return "too large";
    if (writeFailed)
        return part.error();
    if (!r.ok())
        return r.error;
    if (r.status < 200 || r.status > 299)
        return "HTTP " + std::to_string(r.status);
    // Closed before the check, so a late write error is noticed before the file is read back.
    if (auto e = part.close(); !e.empty())
        return e;
    if (written == 0)
        return "empty";
    if (auto e = validGeoFile(part.path()); !e.empty())
        return e;
    return part.finish(target);
}

std::string copyAsset(const std::string &source, const std::string &target)
{
    std::ifstream in(source, std::ios::binary);
    if (!in)
        return systemError("open " + source, errno ? errno : ENOENT);
    PartFile part(target);
    if (!part.error().empty())
        return part.error();
    char buf[65536];
    while (in) {
        in.read(buf, sizeof buf);
        // The last read usually comes up short and ends the stream, yet gcount() still holds its
        // bytes; they are written before the loop tests the stream again.
        if (in.gcount() > 0 && !part.write(std::string_view(buf, static_cast<size_t>(in.gcount()))))
            return part.error();
    }
    if (in.bad())
        return "read " + source + ": input/output error";
    if (auto e = part.close(); !e.empty())
        return e;
    return part.finish(target);
}

} // namespace

bool validProfileId(const std::string &id)
{
    // The id becomes a folder name under geoRoot. Without dots and slashes it can't be ".." or
    // name a deeper path.
    static const std::regex pattern("^[A-Za-z0-9_-]{1,64}$");
    return std::regex_match(id, pattern);
}

bool insideGeoRoot(const std::string &geoRoot, const std::string &folder)
{
    if (geoRoot.empty())
        return false;
    const auto clean = [](const std::string &p) {
        fs::path n = fs::path(p).lexically_normal();
        return n.has_filename() ? n : n.parent_path(); // no trailing "/"
    };
    // Works on the text alone, so the folders needn't exist. With the root "/var/geo/",
    // "/var/geo/p1" gives "p1" and passes, while "/var/geo" gives ".", "/var/geo/p1/x" gives
    // "p1/x" and "/var/other" gives "../other", all refused.
    const fs::path rel = clean(folder).lexically_relative(clean(geoRoot));
    const std::string r = rel.string();
    return !r.empty() && r != "." && !startsWith(r, "..") && !rel.is_absolute() && r.find('/') == std::string::npos
        && r.find('\\') == std::string::npos;
}

bool geoComplete(const std::string &folder)
{
    std::error_code ec;
    for (const char *name : kFiles) {
        // A missing file sets ec, so it counts as incomplete just like an empty one.
        const auto size = fs::file_size(fs::path(folder) / name, ec);
        if (ec || size == 0)
            return false;
    }
    return true;
}

std::string loopbackProxy(const std::string &text, std::string &out)
{
    const auto sep = text.find("://");
    if (sep == std::string::npos)
        return "bad proxy";
    const std::string scheme = text.substr(0, sep);
    if (scheme != "socks5" && scheme != "http")
        return "bad proxy";
    std::string authority = text.substr(sep + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    const auto at = authority.rfind('@');
    const std::string hostPort = at == std::string::npos ? authority : authority.substr(at + 1);
    std::string host;
    // An IPv6 address contains colons itself, so its host ends at the bracket: "[::1]:1080" gives
    // "::1".
    if (!hostPort.empty() && hostPort.front() == '[') {
        const auto close = hostPort.find(']');
        if (close == std::string::npos)
            return "bad proxy";
        host = hostPort.substr(1, close - 1);
    } else {
        host = hostPort.substr(0, hostPort.find(':'));
    }
    if (!isLoopbackLiteral(host))
        return "bad proxy";
    // The proxy resolves names itself, as a SOCKS5 client that hands it the
    // host name would.
    out = scheme == "socks5" ? "socks5h" + text.substr(sep) : text;
    return {};
}

std::string validGeoFile(const std::string &path)
{
    const std::string notGeo = "not a geo file";
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return notGeo;
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    proto::Reader reader(data);
    proto::Field field;
    size_t entries = 0;
    while (reader.next(field)) {
        // Other top-level fields are skipped, but a single bad entry rejects the whole file, as
        // does having no entry at all.
        if (field.number != 1 || !field.isBytes())
            continue;
        if (!validEntry(field.bytes))
            return notGeo;
        ++entries;
    }
    if (!reader.ok())
        return notGeo;
    return entries > 0 ? std::string() : notGeo;
}

std::string downloadGeo(const GeoRequest &request, const GeoPlaces &places, const GeoLimits &limits,
                        std::string &folder)
{
    if (!validProfileId(request.profileId))
        return "bad profile id";
    std::string target, source;
    // In service mode both folders come from the service's own settings; the caller's dir and
    // assetDir count only outside it.
    if (places.serviceMode) {
        if (!places.geoRoot.empty())
            target = (fs::path(places.geoRoot) / request.profileId).string();
        source = places.defaultAssetDir;
    } else {
        target = places.dir;
        source = places.assetDir;
    }
    if (target.empty() || source.empty())
        return "no folder for geo files";
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec)
        return "mkdir " + target + ": " + ec.message();
    ::chmod(target.c_str(), 0755);
    std::string proxy;
    if (!request.proxy.empty())
        if (auto e = loopbackProxy(request.proxy, proxy); !e.empty())
            return e;
    http::Client client;
    const std::string urls[] = {request.geoipUrl, request.geositeUrl};
    for (int i = 0; i < 2; ++i) {
        const std::string file = (fs::path(target) / kFiles[i]).string();
        const std::string url(trim(urls[i]));
        // The URL is trimmed first, so one made of blanks also means the default file.
        const std::string e = url.empty() ? copyAsset((fs::path(source) / kFiles[i]).string(), file)
                                          : fetch(client, url, request.userAgent, proxy, limits, file);
        if (!e.empty())
            return std::string(kFiles[i]) + ": " + e;
    }
    // Set only once both files are in place, so on an error the caller's value is unchanged.
    folder = target;
    return {};
}

std::string removeGeo(const std::string &profileId, const GeoPlaces &places)
{
    if (!validProfileId(profileId))
        return "bad profile id";
    std::string folder;
    if (places.serviceMode) {
        if (!places.geoRoot.empty())
            folder = (fs::path(places.geoRoot) / profileId).string();
    } else {
        folder = places.dir;
    }
    if (folder.empty())
        return "no folder for geo files";
    std::error_code ec;
    // A folder that doesn't exist is no error for remove_all, so removing twice succeeds.
    fs::remove_all(folder, ec);
    if (ec)
        return "remove " + folder + ": " + ec.message();
    return {};
}

} // namespace tavrine::core
