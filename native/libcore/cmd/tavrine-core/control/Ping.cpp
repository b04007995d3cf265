/*
 * Measures how quickly a server answers, by TCP connection, by ICMP echo, or by a delay
 * measurement repeated for up to four of its addresses. Names go to the system resolver first and
 * to DNS over HTTPS when that finds nothing; the answers are then normalised, filtered and ordered
 * with IPv4 first. The TCP and ICMP pings use the first address, while the delay run pins each one
 * into its own copy of the configuration and keeps the fastest. Failure is -1 with a text in
 * error.
 */
#include "cmd/tavrine-core/control/Ping.h"

#include "base/HttpClient.h"
#include "base/Net.h"
#include "base/PublicEndpoints.h"
#include "cmd/tavrine-core/control/ServerNames.h"
#include "base/Text.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <optional>
#include <poll.h>
#include <random>
#include <set>
#include <system_error>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace tavrine::core {

namespace {

// Stands in for a zero or negative timeout in tcpPing and icmpPing.
constexpr std::chrono::milliseconds kDefaultTimeout {5000};

// Rounded up, so a wait of this long never ends before the deadline.
std::chrono::milliseconds left(Deadline deadline)
{
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    // Not below zero, because poll() takes a negative timeout as no limit at all.
    return ms.count() > 0 ? ms : std::chrono::milliseconds(0);
}

// An address in its plain text form: IPv4 for an IPv4-mapped IPv6 address;
// empty when the text is no IP address.
std::string plainAddress(const std::string &text, bool &v4)
{
    in_addr a4;
    in6_addr a6;
    char out[INET6_ADDRSTRLEN];
    if (::inet_pton(AF_INET, text.c_str(), &a4) == 1) {
        v4 = true;
        return ::inet_ntop(AF_INET, &a4, out, sizeof out);
    }
    if (::inet_pton(AF_INET6, text.c_str(), &a6) != 1)
        return {};
    if (IN6_IS_ADDR_V4MAPPED(&a6)) {
        std::memcpy(&a4, a6.s6_addr + 12, 4);
        v4 = true;
        return ::inet_ntop(AF_INET, &a4, out, sizeof out);
    }
    v4 = false;
    return ::inet_ntop(AF_INET6, &a6, out, sizeof out);
}

bool unusable(const std::string &address, bool v4)
{
    if (v4) {
        in_addr a;
        ::inet_pton(AF_INET, address.c_str(), &a);
        const uint32_t h = ntohl(a.s_addr);
        return h == 0 || (h >> 24) == 127;
    }
    in6_addr a;
    ::inet_pton(AF_INET6, address.c_str(), &a);
    return IN6_IS_ADDR_UNSPECIFIED(&a) || IN6_IS_ADDR_LOOPBACK(&a);
}

std::string systemError(const std::string &context)
{
    // Reads errno, so it has to follow the failed call directly.
    return context + ": " + std::strerror(errno);
}

// A direct TCP connection from this machine within the deadline.
Fd dialDirect(const std::string &address, int port, Deadline deadline, const SocketControls &controls,
              std::string &error)
{
    // The address must already be an IP text and the port within 1 to 65535; tcpPing sees to both
    // before it calls.
    bool v4 = true;
    const std::string plain = plainAddress(address, v4);
    // Brackets keep the port apart from the colons of an IPv6 address, as in "[2001:db8::1]:443".
    const std::string target = v4 ? plain + ":" + std::to_string(port) : "[" + plain + "]:" + std::to_string(port);
    const std::string context = "dial tcp " + target;
    sockaddr_storage ss {};
    socklen_t len;
    if (v4) {
        auto *a = reinterpret_cast<sockaddr_in *>(&ss);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, plain.c_str(), &a->sin_addr);
        len = sizeof *a;
    } else {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET6, plain.c_str(), &a->sin6_addr);
        len = sizeof *a;
    }
    // Non-blocking, so connect returns at once and the poll below can hold the wait to the
    // deadline; a blocking connect would follow the kernel's own, much longer limit.
    Fd s(::socket(v4 ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s.valid()) {
        error = systemError(context + ": socket");
        return {};
    }
    // Run before connect, so that what they set on the socket already holds for the first packet.
    for (const auto &control : controls)
        control(s.get());
    if (::connect(s.get(), reinterpret_cast<sockaddr *>(&ss), len) == 0)
        return s;
    // EINPROGRESS is the normal course for a non-blocking connect; another code is a failure known
    // at once.
    if (errno != EINPROGRESS) {
        error = systemError(context + ": connect");
        return {};
    }
    pollfd p {s.get(), POLLOUT, 0};
    int r;
    do {
        // The time left is worked out again after a signal, so interruptions don't stretch the
        // deadline.
        r = ::poll(&p, 1, static_cast<int>(left(deadline).count()));
    } while (r < 0 && errno == EINTR);
    if (r == 0) {
        error = context + ": i/o timeout";
        return {};
    }
    // A refused connection also makes the socket writable, so writability alone proves nothing;
    // SO_ERROR holds the outcome.
    int soError = 0;
    socklen_t l = sizeof soError;
    ::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &soError, &l);
    if (r < 0 || soError != 0) {
        // SO_ERROR hands its code back as a value, so it is put into errno, where systemError
        // looks.
        errno = r < 0 ? errno : soError;
        error = systemError(context + ": connect");
        return {};
    }
    return s;
}

uint16_t checksum(std::string_view data)
{
    // The Internet checksum: big-endian 16-bit words are added, carries folded back in and the
    // result inverted. The bytes 08 00 alone give 0x0800 and so 0xF7FF.
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < data.size(); i += 2)
        sum += (uint32_t(static_cast<unsigned char>(data[i])) << 8) | static_cast<unsigned char>(data[i + 1]);
    // An odd last byte counts as the high half of a word whose low half is zero.
    if (data.size() % 2)
        sum += uint32_t(static_cast<unsigned char>(data.back())) << 8;
    // A sum of 0x1A2B3 folds to 0xA2B3 + 1 = 0xA2B4; the loop repeats because adding the carry may
    // produce another.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

uint16_t randomSequence()
{
    static std::mutex mutex;
    static std::mt19937 generator {std::random_device {}()};
    // The generator is shared by all callers and changes with each draw, so pings on several
    // threads must take turns.
    std::lock_guard lock(mutex);
    return static_cast<uint16_t>(std::uniform_int_distribution<int>(0, 65534)(generator));
}

std::vector<std::string> dohQuery(Deadline deadline, http::Client &client, const std::string &endpoint,
                                  const std::string &name, const char *type, const SocketControls &controls)
{
    http::Options options;
    options.noProxy = true;
    options.headers = {"Accept: application/dns-json"};
    options.timeout = left(deadline);
    // With the deadline spent no request is made, and the empty list lets the caller carry on as
    // after a failed query.
    if (options.timeout.count() <= 0)
        return {};
    options.socketControl = [&controls](int fd) {
        for (const auto &control : controls)
            control(fd);
    };
    std::string body;
    const http::Result r =
        client.perform(endpoint + "?name=" + http::escape(name) + "&type=" + type, options, [&](std::string_view p) {
            body.append(p);
            // The callback turns false once the collected body reaches 1 MiB.
            return body.size() < 1024 * 1024;
        });
    if (!r.ok() || r.status != 200)
        return {};
    return parseDoHAnswer(body);
}

} // namespace

std::vector<std::string> parseDoHAnswer(std::string_view body)
{
    std::vector<std::string> out;
    Json answer;
    std::string error;
    // A body that isn't a JSON object, or has no "Answer" array, gives an empty list, the same as
    // a name without addresses.
    if (!parseObject(body, answer, error))
        return out;
    const auto list = answer.find("Answer");
    if (list == answer.end() || !list->is_array())
        return out;
    for (const auto &entry : *list) {
        // Types are tested before the values are taken, because get on a wrong type throws; an odd
        // entry is skipped and the rest still count.
        if (!entry.is_object() || !entry.contains("type") || !entry["type"].is_number_integer()
            || !entry.contains("data") || !entry["data"].is_string())
            continue;
        const int type = entry["type"].get<int>();
        bool v4 = false;
        // DNS type 1 is A and 28 is AAAA. A CNAME in the same answer carries a name, not an
        // address, and is passed over.
        if ((type == 1 || type == 28) && !plainAddress(entry["data"].get<std::string>(), v4).empty())
            out.push_back(entry["data"].get<std::string>());
    }
    return out;
}

std::vector<std::string> systemAddresses(const std::string &name, Deadline deadline)
{
    // The resolver can't be told to give up; a lookup past the deadline is
    // left to finish on its own.
    struct Lookup {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::vector<std::string> addresses;
    };
    // Held by both the thread and the caller: when the caller gives up at the deadline, the thread
    // still has valid memory to write to. The name is copied into the thread for the same reason.
    auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, name] {
        addrinfo hints {};
        hints.ai_family = AF_UNSPEC;
        // Without a socket type getaddrinfo returns an address once for each type it knows.
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *list = nullptr;
        std::vector<std::string> found;
        if (::getaddrinfo(name.c_str(), nullptr, &hints, &list) == 0) {
            for (addrinfo *a = list; a; a = a->ai_next) {
                char text[INET6_ADDRSTRLEN];
                const void *raw = a->ai_family == AF_INET
                    ? static_cast<const void *>(&reinterpret_cast<sockaddr_in *>(a->ai_addr)->sin_addr)
                    : static_cast<const void *>(&reinterpret_cast<sockaddr_in6 *>(a->ai_addr)->sin6_addr);
                if (::inet_ntop(a->ai_family, raw, text, sizeof text))
                    found.push_back(text);
            }
            ::freeaddrinfo(list);
        }
        // Taken after the lookup, not around it, so the caller's timed wait can get the mutex back
        // while the resolver is still busy.
        std::lock_guard lock(lookup->mutex);
        lookup->addresses = std::move(found);
        lookup->finished = true;
        lookup->done.notify_all();
    }).detach();
    std::unique_lock lock(lookup->mutex);
    // The predicate covers a lookup that finished before the wait began, when the notification
    // would be missed, and wakeups without cause.
    lookup->done.wait_until(lock, deadline, [&] { return lookup->finished; });
    return lookup->finished ? lookup->addresses : std::vector<std::string> {};
}

std::string echoRequest(uint16_t identifier, uint16_t sequence)
{
    // Zeros leave the code and the checksum field at 0, which the sum below relies on.
    std::string m(8, '\0');
    m[0] = 8; // echo request, code 0
    m[4] = static_cast<char>(identifier >> 8);
    m[5] = static_cast<char>(identifier & 0xFF);
    // Network order, high byte first: sequence 0x1234 is stored as 0x12, 0x34, and isEchoReply
    // reads it back the same way.
    m[6] = static_cast<char>(sequence >> 8);
    m[7] = static_cast<char>(sequence & 0xFF);
    m += "tavrine ping";
    // Computed over the whole message while its own two bytes are still zero, as ICMP requires; it
    // has to stay the last step.
    const uint16_t sum = checksum(m);
    m[2] = static_cast<char>(sum >> 8);
    m[3] = static_cast<char>(sum & 0xFF);
    return m;
}

bool isEchoReply(std::string_view packet, bool withIpHeader, uint16_t sequence)
{
    // A raw socket delivers the IPv4 header in front of the ICMP message, a datagram one does not.
    if (withIpHeader) {
        if (packet.empty())
            return false;
        // The low half of the first byte counts 4-byte words: 0x45 means version 4 and 5 * 4 = 20
        // bytes, the smallest valid header.
        const size_t header = (static_cast<unsigned char>(packet[0]) & 0x0F) * 4u;
        if ((static_cast<unsigned char>(packet[0]) >> 4) != 4 || header < 20 || packet.size() < header)
            return false;
        packet.remove_prefix(header);
    }
    // An echo reply has type 0 and code 0. The length test comes first, as bytes 6 and 7 are read
    // below.
    if (packet.size() < 8 || packet[0] != 0 || packet[1] != 0)
        return false;
    const uint16_t seq =
        static_cast<uint16_t>((static_cast<unsigned char>(packet[6]) << 8) | static_cast<unsigned char>(packet[7]));
    // The identifier isn't compared, because on a datagram ICMP socket Linux replaces the one sent
    // with its own.
    return seq == sequence;
}

bool sameHost(const sockaddr_in &sender, const in_addr &address)
{
    // A raw ICMP socket also sees replies meant for other programs, so the sender is checked
    // besides the sequence.
    return sender.sin_family == AF_INET && sender.sin_addr.s_addr == address.s_addr;
}

int64_t icmpEcho(const std::string &address, std::chrono::milliseconds timeout, bool privileged,
                 const SocketControls &controls, std::string &error)
{
    bool v4 = false;
    const std::string plain = plainAddress(address, v4);
    in_addr target {};
    if (!v4 || ::inet_pton(AF_INET, plain.c_str(), &target) != 1) {
        error = "ICMP ping takes IPv4 addresses";
        return -1;
    }
    // A raw socket needs root or CAP_NET_RAW; the datagram kind lets Linux grant echo requests to
    // ordinary users.
    Fd s(::socket(AF_INET, (privileged ? SOCK_RAW : SOCK_DGRAM) | SOCK_CLOEXEC, IPPROTO_ICMP));
    if (!s.valid()) {
        error = systemError("socket");
        return -1;
    }
    if (privileged)
        for (const auto &control : controls)
            control(s.get());
    const uint16_t sequence = randomSequence();
    const std::string request = echoRequest(static_cast<uint16_t>(::getpid() & 0xFFFF), sequence);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_addr = target;
    const auto deadline = Clock::now() + timeout;
    const auto sent = Clock::now();
    if (::sendto(s.get(), request.data(), request.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) < 0) {
        error = systemError("sendto");
        return -1;
    }
    char buffer[1500];
    // Packets that don't match lead to another round, but the deadline is fixed, so a stream of
    // them can't prolong the wait.
    for (;;) {
        pollfd p {s.get(), POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left(deadline).count()));
        if (r < 0 && errno == EINTR)
            continue;
        if (r == 0) {
            error = "timed out";
            return -1;
        }
        if (r < 0) {
            error = systemError("poll");
            return -1;
        }
        sockaddr_in from {};
        socklen_t fromLen = sizeof from;
        const ssize_t n = ::recvfrom(s.get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &fromLen);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            error = systemError("recvfrom");
            return -1;
        }
        if (!sameHost(from, target)
            || !isEchoReply(std::string_view(buffer, static_cast<size_t>(n)), privileged, sequence))
            continue;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count();
        // A reply within the first millisecond counts as 1, so a successful ping is never 0.
        return std::max<int64_t>(1, ms);
    }
}

Ping::Ping()
    : dohEndpoints {std::string("https://") + kPrimaryResolver + "/dns-query",
                    std::string("https://") + kSecondaryResolver + "/resolve"}
    , systemLookup(systemAddresses)
    , privileged([] { return ::geteuid() == 0; })
{ }

std::vector<std::string> Ping::lookupOverDoH(Deadline deadline, const std::string &name) const
{
    http::Client client;
    const SocketControls c = controls();
    for (const auto &endpoint : dohEndpoints) {
        // Both record types are asked of one endpoint, and the next is tried when neither gave an
        // address. All queries share the deadline, so a slow endpoint leaves less time for the
        // following one.
        std::vector<std::string> found = dohQuery(deadline, client, endpoint, name, "A", c);
        for (auto &a : dohQuery(deadline, client, endpoint, name, "AAAA", c))
            found.push_back(std::move(a));
        if (!found.empty())
            return found;
    }
    return {};
}

std::vector<std::string> Ping::serverAddresses(Deadline deadline, const std::string &name) const
{
    std::vector<std::string> found = systemLookup(name, deadline);
    if (found.empty())
        found = lookupOverDoH(deadline, name);
    std::vector<std::string> v4s, others;
    std::set<std::string> seen;
    for (const auto &text : found) {
        bool v4 = false;
        const std::string plain = plainAddress(text, v4);
        if (plain.empty() || unusable(plain, v4) || !seen.insert(plain).second)
            continue;
        (v4 ? v4s : others).push_back(plain);
    }
    for (auto &o : others)
        v4s.push_back(std::move(o));
    // Caps the parallel measurements in delayEveryAddress. Three IPv4 and three IPv6 addresses
    // leave the three IPv4 and one IPv6.
    if (v4s.size() > 4)
        v4s.resize(4);
    return v4s;
}

std::string Ping::pingAddress(Deadline deadline, const std::string &host, std::string &error) const
{
    // Accepts the bracketed form of URLs: "[2001:db8::1]" becomes "2001:db8::1".
    std::string bare = host;
    while (!bare.empty() && (bare.front() == '[' || bare.front() == ']'))
        bare.erase(0, 1);
    while (!bare.empty() && (bare.back() == '[' || bare.back() == ']'))
        bare.pop_back();
    bool v4 = false;
    // A literal address needs no lookup and skips the filter in serverAddresses, so a loopback
    // address can be pinged when given as such.
    if (!plainAddress(bare, v4).empty())
        return bare;
    const auto addresses = serverAddresses(deadline, bare);
    if (addresses.empty()) {
        error = host + ": no address";
        return {};
    }
    return addresses.front();
}

int64_t Ping::tcpPing(const std::string &host, int64_t port, int32_t timeoutMs, std::string &error) const
{
    if (port < 1 || port > 65535) {
        error = "bad port";
        return -1;
    }
    const auto timeout = timeoutMs > 0 ? std::chrono::milliseconds(timeoutMs) : kDefaultTimeout;
    // One deadline for lookup and connection together: a lookup of 2 s out of 5 leaves 3 s to
    // connect.
    const Deadline deadline = Clock::now() + timeout;
    const std::string address = pingAddress(deadline, host, error);
    if (address.empty())
        return -1;
    // Started after the lookup, so the result is the time of the TCP handshake and not of name
    // resolution.
    const auto started = Clock::now();
    Fd connection = dialDirect(address, static_cast<int>(port), deadline, controls(), error);
    if (!connection.valid())
        return -1;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    return std::max<int64_t>(1, ms);
}

int64_t Ping::icmpPing(const std::string &host, int32_t timeoutMs, std::string &error) const
{
    const auto timeout = timeoutMs > 0 ? std::chrono::milliseconds(timeoutMs) : kDefaultTimeout;
    // The limit applies to the lookup here and afresh to the echo below, so with 5 s for each the
    // whole call may take about 10 s.
    const std::string address = pingAddress(Clock::now() + timeout, host, error);
    if (address.empty())
        return -1;
    return icmpEcho(address, timeout, privileged(), controls(), error);
}

int64_t Ping::delayEveryAddress(const DelayRequest &request, std::string &error) const
{
    Json config;
    std::string ignored;
    // A configuration that can't be read, names other than exactly one server, or yields no
    // address is measured once as it stands.
    if (!parseObject(request.config, config, ignored))
        return measureDelay(request, error);
    const std::vector<std::string> names = serverNames(config);
    if (names.size() != 1)
        return measureDelay(request, error);
    const std::string &name = names.front();
    // The lookup gets at most 4 s: a timeout of 10000 ms gives it 4000, one of 3000 gives it 3000.
    const auto lookupLimit =
        std::min<std::chrono::milliseconds>(std::chrono::milliseconds(request.timeoutMs), std::chrono::seconds(4));
    const std::vector<std::string> addresses = serverAddresses(Clock::now() + lookupLimit, name);
    if (addresses.empty())
        return measureDelay(request, error);

    struct Slot {
        int64_t ms = -1;
        std::string error;
    };
    // Sized before the threads start and not resized afterwards. Each task writes just its own
    // slot, so no lock is needed, and the joins make the results visible here.
    std::vector<Slot> slots(addresses.size());
    const auto measureAt = [&](size_t i) {
        // A copy per address, so parallel tasks don't change each other's configuration.
        Json pinned = config;
        applyServerAddresses(pinned, {{name, addresses[i]}});
        DelayRequest one = request;
        one.config = compact(pinned);
        slots[i].ms = measureDelay(one, slots[i].error);
    };
    // Every address at once, so the whole takes about as long as the
    // slowest; one that gets no thread of its own is measured here.
    std::vector<std::thread> tasks;
    std::vector<size_t> unthreaded;
    for (size_t i = 0; i < addresses.size(); ++i) {
        try {
            tasks.emplace_back(measureAt, i);
        } catch (const std::system_error &) {
            // Catching the failure also matters for the threads already running: unwinding past a
            // joinable std::thread would terminate the program.
            unthreaded.push_back(i);
        }
    }
    // Done before the joins, while the other threads are still measuring.
    for (const size_t i : unthreaded)
        measureAt(i);
    // The tasks hold references to local variables, so all must end before this method returns.
    for (auto &t : tasks)
        t.join();

    std::optional<size_t> best;
    // The strict comparison keeps the earlier address on a tie: 80, 45, 45 picks the second.
    for (size_t i = 0; i < slots.size(); ++i)
        if (slots[i].error.empty() && slots[i].ms >= 0 && (!best || slots[i].ms < slots[*best].ms))
            best = i;
    if (addresses.size() > 1)
        log(best ? "ping " + name + ": " + std::to_string(addresses.size()) + " addresses, best " + addresses[*best]
                    + " (" + std::to_string(slots[*best].ms) + " ms)"
                 : "ping " + name + ": " + std::to_string(addresses.size()) + " addresses, none answered");
    if (best)
        return slots[*best].ms;
    for (const auto &slot : slots)
        if (!slot.error.empty()) {
            // With no success the first error in address order is reported, whichever task failed
            // first.
            error = slot.error;
            return -1;
        }
    // Reached when no measurement succeeded and none left an error text.
    error = "no answer";
    return -1;
}

} // namespace tavrine::core
