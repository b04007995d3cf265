/*
 * Answers DNS queries on one loopback port, over UDP and TCP, by the first rule that fits the type
 * and name. A single loop thread, Responder::run, reads the sockets and hands whole messages to
 * serve. Queries that need another server go to a worker pool, which asks it through exchange; the
 * rest are answered on the loop thread. Replies return through a callback that may run on either
 * side, so writes are guarded by a mutex. The destructor ends the loop before it waits for the
 * workers, which still use the object.
 */
#include "dns/DnsOutbound.h"

#include "base/Text.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <charconv>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <system_error>
#include <unistd.h>

namespace tavrine::dns {

namespace {

using Clock = std::chrono::steady_clock;

// Function-local, so a hook set while other files initialise survives.
struct Hook {
    std::mutex mutex;
    std::function<void(bool)> function;
};
Hook &ipQueryHook()
{
    static Hook hook;
    return hook;
}

// Numbers are cast straight to Action, so the order of its enumerators is part of the
// configuration format. Null means Direct, and "return" and "reject" are the same thing.
bool parseAction(const Json &v, Action &out)
{
    if (v.is_null()) {
        out = Action::Direct;
        return true;
    }
    if (v.is_number_integer()) {
        const int n = v.get<int>();
        if (n < 0 || n > 3)
            return false;
        out = static_cast<Action>(n);
        return true;
    }
    if (!v.is_string())
        return false;
    const std::string a = lower(v.get<std::string>());
    if (a == "direct")
        out = Action::Direct;
    else if (a == "drop")
        out = Action::Drop;
    else if (a == "return" || a == "reject")
        out = Action::Return;
    else if (a == "hijack")
        out = Action::Hijack;
    else
        return false;
    return true;
}

// A text may list several types: "1, 28" adds 1 and 28, and empty parts are skipped. Since
// from_chars stops at the first character it can't use, comparing its end with the end of the part
// turns down "1x".
bool addType(const Json &v, std::vector<uint16_t> &out)
{
    if (v.is_number_integer()) {
        out.push_back(uint16_t(v.get<int64_t>()));
        return true;
    }
    if (!v.is_string())
        return false;
    // "1,28" as the rewrite writes it.
    for (std::string_view rest = v.get_ref<const std::string &>(); !rest.empty();) {
        const auto comma = rest.find(',');
        const std::string part(trim(rest.substr(0, comma)));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (part.empty())
            continue;
        int n = -1;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
        if (ec != std::errc() || end != part.data() + part.size() || n < 0 || n > 65535)
            return false;
        out.push_back(uint16_t(n));
    }
    return true;
}

bool matchesDomain(const std::string &entry, const std::string &name)
{
    const auto after = [&](std::string_view prefix) { return entry.substr(prefix.size()); };
    if (startsWith(entry, "full:"))
        return name == after("full:");
    if (startsWith(entry, "domain:")) {
        const std::string d = after("domain:");
        return name == d
            || (name.size() > d.size() && name.compare(name.size() - d.size(), d.size(), d) == 0
                && name[name.size() - d.size() - 1] == '.');
    }
    if (startsWith(entry, "keyword:"))
        return name.find(after("keyword:")) != std::string::npos;
    return name.find(entry) != std::string::npos;
}

// The hook is copied under the lock and called outside it, so it may take its time or set another
// hook without a deadlock. A hook that was just replaced can therefore still be called for a
// moment.
void reportLookup(bool answered)
{
    std::function<void(bool)> hook;
    {
        std::lock_guard lock(ipQueryHook().mutex);
        hook = ipQueryHook().function;
    }
    if (hook)
        hook(answered);
}

std::string typeText(uint16_t t)
{
    return std::to_string(t);
}

Fd bindLoopback(int type, int port, std::string &error)
{
    Fd fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        error = std::string("socket: ") + std::strerror(errno);
        return {};
    }
    const int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
        || (type == SOCK_STREAM && ::listen(fd.get(), 64) != 0)) {
        error = "listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        return {};
    }
    return fd;
}

// True can also mean a hang-up or an error, so callers must still look at what recv returns. The
// time left is worked out anew in each round, so signals and the slices of one second don't
// stretch the deadline.
bool waitReadable(int fd, Clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p {fd, POLLIN, 0};
        const int n = ::poll(&p, 1, int(std::min<int64_t>(left, 1000)));
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

bool readExactBy(int fd, char *buffer, size_t size, Clock::time_point deadline)
{
    size_t got = 0;
    while (got < size) {
        if (!waitReadable(fd, deadline))
            return false;
        const ssize_t n = ::recv(fd, buffer + got, size - got, 0);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return false;
        }
        got += size_t(n);
    }
    return true;
}

// DNS over TCP puts a two-byte length before each message: 300 bytes start with 1 and 44. A
// message must not be longer than 65535 bytes.
std::string framed(std::string_view message)
{
    std::string out;
    out.push_back(char(message.size() >> 8));
    out.push_back(char(message.size() & 0xff));
    out.append(message);
    return out;
}

} // namespace

bool Rule::applies(uint16_t type, const std::string &name) const
{
    if (!types.empty() && std::find(types.begin(), types.end(), type) == types.end())
        return false;
    if (domains.empty())
        return true;
    std::string n = lower(name);
    if (!n.empty() && n.back() == '.')
        n.pop_back();
    // The list of patterns holds one compiled expression for each regexp entry, in the order of
    // domains, so the index moves on those entries alone. With "full:a.com", "regexp:^b" and
    // "regexp:c$" the last one is patterns[1].
    size_t pattern = 0;
    for (const auto &d : domains) {
        if (startsWith(d, "regexp:")) {
            if (std::regex_search(n, patterns[pattern++]))
                return true;
        } else if (matchesDomain(d, n)) {
            return true;
        }
    }
    return false;
}

// Returns the error text, or an empty one on success. No rules at all is valid and leaves the
// choice to the defaults in applyRules. After an error the list may still hold the rules before
// the bad one.
std::string parseRules(const Json &settings, std::vector<Rule> &out)
{
    out.clear();
    if (!settings.is_object() || !settings.contains("rules") || settings["rules"].is_null())
        return {};
    const Json &rules = settings["rules"];
    if (!rules.is_array())
        return "dns outbound: rules must be a list";
    for (const auto &r : rules) {
        if (!r.is_object())
            return "dns outbound: a rule must be an object";
        Rule rule;
        // A missing action goes in as null and can't fail, so the error text may read r["action"]
        // without checking that it's there.
        if (!parseAction(r.contains("action") ? r["action"] : Json(), rule.action))
            return "dns outbound: unknown action " + quote(r["action"].dump());
        if (r.contains("qType") && !r["qType"].is_null()) {
            const Json &t = r["qType"];
            bool ok = true;
            if (t.is_array())
                for (const auto &e : t)
                    ok = ok && addType(e, rule.types);
            else
                ok = addType(t, rule.types);
            if (!ok)
                return "dns outbound: bad qType " + quote(t.dump());
        }
        if (r.contains("rCode") && r["rCode"].is_number_integer())
            rule.rcode = uint16_t(r["rCode"].get<int64_t>());
        if (r.contains("domain") && r["domain"].is_array()) {
            for (const auto &d : r["domain"]) {
                if (!d.is_string())
                    return "dns outbound: a domain must be a text";
                // Lower case is for the prefixes and for matching. The expression itself is
                // compiled from the text as given, because lower case would change its meaning: \S
                // would become \s.
                const std::string entry = lower(d.get<std::string>());
                if (startsWith(entry, "geosite:") || startsWith(entry, "ext:"))
                    return "dns outbound: domain lists from geo files are not supported in its rules";
                if (startsWith(entry, "regexp:")) {
                    try {
                        rule.patterns.emplace_back(d.get<std::string>().substr(7), std::regex::ECMAScript);
                    } catch (const std::regex_error &) {
                        return "dns outbound: bad domain pattern " + quote(d.get<std::string>());
                    }
                }
                rule.domains.push_back(entry);
            }
        }
        out.push_back(std::move(rule));
    }
    return {};
}

// The first rule that applies wins, so their order matters. With none, addresses are looked up and
// other types get an empty reply with code 0; type 16, for example, gives {Return, 0}.
std::pair<Action, uint16_t> applyRules(const std::vector<Rule> &rules, uint16_t type, const std::string &name)
{
    for (const auto &r : rules)
        if (r.applies(type, name))
            return {r.action, r.rcode};
    if (type == kTypeA || type == kTypeAAAA)
        return {Action::Hijack, 0};
    return {Action::Return, 0};
}

void setIPQueryHook(std::function<void(bool)> hook)
{
    std::lock_guard lock(ipQueryHook().mutex);
    ipQueryHook().function = std::move(hook);
}

std::string exchange(int port, bool tcp, std::string_view query, std::chrono::milliseconds timeout, std::string &error)
{
    const auto deadline = Clock::now() + timeout;
    if (tcp) {
        Fd fd = connectTcp("127.0.0.1", port, timeout, error);
        if (!fd.valid())
            return {};
        if (!writeAll(fd.get(), framed(query))) {
            error = "write to the upstream failed";
            return {};
        }
        char head[2];
        if (!readExactBy(fd.get(), head, 2, deadline)) {
            error = "no answer from the upstream";
            return {};
        }
        std::string reply(size_t((uint8_t(head[0]) << 8) | uint8_t(head[1])), '\0');
        if (!readExactBy(fd.get(), reply.data(), reply.size(), deadline)) {
            error = "answer from the upstream cut short";
            return {};
        }
        return reply;
    }
    Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Connecting a UDP socket makes the kernel drop datagrams from other senders and lets recv
    // report a port where nobody listens.
    if (!fd.valid() || ::connect(fd.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
        || ::send(fd.get(), query.data(), query.size(), 0) != ssize_t(query.size())) {
        error = std::string("send to the upstream: ") + std::strerror(errno);
        return {};
    }
    std::string reply(65535, '\0');
    while (waitReadable(fd.get(), deadline)) {
        const ssize_t n = ::recv(fd.get(), reply.data(), reply.size(), 0);
        // Only the reply to this query: same id.
        if (n >= 2 && query.size() >= 2 && reply[0] == query[0] && reply[1] == query[1]) {
            reply.resize(size_t(n));
            return reply;
        }
        if (n < 0 && errno != EINTR) {
            error = std::string("no answer: ") + std::strerror(errno);
            return {};
        }
    }
    error = "no answer within " + formatDuration(std::chrono::duration_cast<std::chrono::seconds>(timeout));
    return {};
}

// Shared by the loop's list and the reply callbacks, so the descriptor stays open until the last
// of them lets go. That's why an ended client is shut down and not closed: a late reply can't
// reach a new connection that got the same number. Only the loop thread touches pending and
// idleAt.
struct Responder::TcpClient {
    Fd fd;
    std::mutex write; // the loop and the workers both reply
    std::string pending; // bytes of a message not yet whole
    Clock::time_point idleAt;
};

// The thread starts last, when the sockets, the wake-up and the pool that it uses are in place. On
// an early return the destructor runs on the half-built object and so has to check what exists.
std::unique_ptr<Responder> Responder::start(ResponderSetup setup, std::string &error)
{
    std::unique_ptr<Responder> r(new Responder(std::move(setup)));
    r->m_udp = bindLoopback(SOCK_DGRAM, r->m_setup.port, error);
    if (!r->m_udp.valid())
        return nullptr;
    r->m_tcp = bindLoopback(SOCK_STREAM, r->m_setup.port, error);
    if (!r->m_tcp.valid())
        return nullptr;
    r->m_wake = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    // A query is at most 64 KiB: the count of queries is the bound.
    r->m_pool =
        std::make_unique<WorkPool>(r->m_setup.maxPending, r->m_setup.maxPending * 65536, std::chrono::seconds(10));
    try {
        r->m_thread = std::thread([p = r.get()] { p->run(); });
    } catch (const std::system_error &e) {
        error = std::string("dns responder: ") + e.what();
        return nullptr;
    }
    return r;
}

Responder::Responder(ResponderSetup setup)
    : m_setup(std::move(setup))
{ }

// The order matters. The flag is set before the wake-up so that the loop finds it, and the loop is
// joined before the pool closes because it hands queries to the pool.
Responder::~Responder()
{
    m_stop = true;
    if (m_wake.valid()) {
        const uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(m_wake.get(), &one, sizeof one);
    }
    if (m_thread.joinable())
        m_thread.join();
    // Queries at work end by their own time-outs at the latest; they use
    // this object until then.
    if (m_pool) {
        m_pool->close();
        m_pool->waitIdle();
    }
}

// Runs on the loop thread and therefore must not wait for a server. An unreadable query is logged
// and deliver isn't called.
void Responder::serve(std::string query, Deliver deliver)
{
    Question q;
    std::string error;
    if (!parseQuestion(query, q, error)) {
        m_setup.log(error);
        return;
    }
    const Action action = applyRules(m_setup.rules, q.type, q.name).first;
    const bool waits =
        action == Action::Direct || (action == Action::Hijack && (q.type == kTypeA || q.type == kTypeAAAA));
    if (!waits) {
        bool fail = false;
        const std::string reply = answer(query, fail);
        deliver(reply, fail);
        return;
    }
    // Taken before the lambda moves the query away: the order in which arguments are evaluated
    // isn't fixed. deliver is copied and not moved, because it's needed again when the pool
    // refuses.
    const size_t size = query.size();
    const bool taken = m_pool->tryRun(size, [this, query = std::move(query), deliver] {
        bool fail = false;
        const std::string reply = answer(query, fail);
        deliver(reply, fail);
    });
    if (taken) {
        m_refusing = false;
        return;
    }
    // Logs the first refusal of a run and not the ones after it, until the pool takes a query
    // again.
    if (!m_refusing)
        m_setup.log("too many queries at once; answering SERVFAIL until some are done");
    m_refusing = true;
    reportLookup(false);
    deliver(buildReply(q, kRcodeServerFailure, 0, {}), false);
}

// A client over the limit is accepted and dropped at once. Left in the backlog, it would keep the
// listener readable and the loop would spin.
void Responder::acceptTcp(std::vector<std::shared_ptr<TcpClient>> &clients)
{
    Fd fd(::accept4(m_tcp.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd.valid() || clients.size() >= m_setup.maxTcpClients)
        return;
    // A client that stops reading can't hold a worker for long.
    const timeval sendLimit {2, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
    auto client = std::make_shared<TcpClient>();
    client->fd = std::move(fd);
    client->idleAt = Clock::now() + m_setup.idleTimeout;
    clients.push_back(std::move(client));
}

bool Responder::readTcp(TcpClient &client, const std::shared_ptr<TcpClient> &owner)
{
    char chunk[16384];
    const ssize_t n = ::recv(client.fd.get(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0)
        return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
    if (n == 0)
        return false;
    client.pending.append(chunk, size_t(n));
    // Touched by every query: the idle time-out counts from the last one.
    client.idleAt = Clock::now() + m_setup.idleTimeout;
    // One read may bring several messages or part of one. With a whole message of 30 bytes and the
    // start of the next, used stops at 32 and the rest stays in pending for the next read.
    size_t used = 0;
    while (client.pending.size() - used >= 2) {
        const size_t length = (size_t(uint8_t(client.pending[used])) << 8) | uint8_t(client.pending[used + 1]);
        if (client.pending.size() - used - 2 < length)
            break;
        std::string query = client.pending.substr(used + 2, length);
        used += 2 + length;
        serve(std::move(query), [owner](const std::string &reply, bool fail) {
            // The lock keeps the length and body of one reply together when workers finish at the
            // same time. A shutdown here lets the loop see the end of the stream and drop the
            // client. An empty reply without fail sends nothing and leaves the connection open.
            std::lock_guard lock(owner->write);
            if (fail || (!reply.empty() && !writeAll(owner->fd.get(), framed(reply))))
                ::shutdown(owner->fd.get(), SHUT_RDWR);
        });
    }
    client.pending.erase(0, used);
    return true;
}

void Responder::run()
{
    std::string buffer(65535, '\0');
    std::vector<std::shared_ptr<TcpClient>> clients;
    std::vector<pollfd> fds;
    while (!m_stop) {
        // Places 0 to 2 are fixed and client i sits at 3 + i, so the list of clients must not
        // change until their events have been handled. That's why new ones are accepted last.
        fds.assign({{m_udp.get(), POLLIN, 0}, {m_tcp.get(), POLLIN, 0}, {m_wake.get(), POLLIN, 0}});
        auto wakeAt = Clock::now() + std::chrono::seconds(1);
        for (const auto &c : clients) {
            fds.push_back({c->fd.get(), POLLIN, 0});
            wakeAt = std::min(wakeAt, c->idleAt);
        }
        // Rounded up, because cutting 0.4 ms down to 0 would make the loop spin until the idle
        // time is reached.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wakeAt - Clock::now()).count();
        if (::poll(fds.data(), fds.size(), int(std::max<int64_t>(wait, 0))) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (m_stop || fds[2].revents)
            break;
        if (fds[0].revents & POLLIN) {
            sockaddr_storage from {};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(m_udp.get(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr *>(&from), &len);
            if (n > 0) {
                // The callback may run later on a worker, so it holds the sender's address by
                // value, and the query is copied out of the reused buffer.
                serve(buffer.substr(0, size_t(n)), [this, from, len](const std::string &reply, bool) {
                    if (reply.empty())
                        return;
                    std::lock_guard lock(m_udpWrite);
                    if (::sendto(m_udp.get(), reply.data(), reply.size(), MSG_DONTWAIT,
                                 reinterpret_cast<const sockaddr *>(&from), len)
                        < 0)
                        m_setup.log("write answer: " + std::string(std::strerror(errno)));
                });
            }
        }
        // The clients polled this round, before any accepted now.
        const auto now = Clock::now();
        std::vector<std::shared_ptr<TcpClient>> kept;
        for (size_t i = 0; i < clients.size(); ++i) {
            const auto &c = clients[i];
            const short events = fds[3 + i].revents;
            bool open = true;
            // Hang-ups and errors go through readTcp as well, so that bytes still waiting are read
            // before recv reports the end.
            if (events & (POLLIN | POLLHUP | POLLERR))
                open = readTcp(*c, c);
            else if (now >= c->idleAt)
                open = false;
            if (open) {
                kept.push_back(c);
            } else {
                // Queries at work still hold the client; their replies
                // have nowhere to go.
                ::shutdown(c->fd.get(), SHUT_RDWR);
            }
        }
        clients.swap(kept);
        if (fds[1].revents & POLLIN)
            acceptTcp(clients);
    }
    // Wakes workers blocked in a write to a client, which the destructor waits for next.
    for (const auto &c : clients)
        ::shutdown(c->fd.get(), SHUT_RDWR);
}

// Runs on the loop thread or on a worker. An empty result sends nothing; fail also ends a TCP
// connection, while over UDP it has no effect.
std::string Responder::answer(std::string_view query, bool &fail)
{
    fail = false;
    Question q;
    std::string error;
    if (!parseQuestion(query, q, error)) {
        m_setup.log(error);
        return {};
    }
    const auto [action, rcode] = applyRules(m_setup.rules, q.type, q.name);
    switch (action) {
    case Action::Direct: {
        std::string reply = exchange(m_setup.upstreamPort, m_setup.upstreamTcp, query, m_setup.lookupTimeout, error);
        if (reply.empty())
            m_setup.log("relay type " + typeText(q.type) + " query for domain " + q.name + ": " + error);
        return reply;
    }
    case Action::Drop:
        m_setup.log("blocked type " + typeText(q.type) + " query for domain " + q.name);
        return {};
    case Action::Return:
        m_setup.log("rejected type " + typeText(q.type) + " query for domain " + q.name);
        return reject(q, rcode, fail);
    case Action::Hijack:
        if (q.type != kTypeA && q.type != kTypeAAAA) {
            m_setup.log("can only hijack A/AAAA records");
            return reject(q, rcode, fail);
        }
        return handleIPQuery(q, query);
    }
    return {};
}

// The reply is built anew and not passed on: it keeps the code, the addresses and the shortest
// lifetime, and other records drop out. A readable answer counts as a success for the hook even
// with an error code such as 3.
std::string Responder::handleIPQuery(const Question &q, std::string_view query)
{
    std::string error;
    const std::string reply = exchange(m_setup.lookupPort, false, query, m_setup.lookupTimeout, error);
    Answer answer;
    if (reply.empty() || !parseAnswer(reply, answer)) {
        reportLookup(false);
        // No reply: the client's own time-out ends the query.
        m_setup.log("ip query: " + (reply.empty() ? error : std::string("unreadable answer")));
        return {};
    }
    reportLookup(true);
    std::string out = buildReply(q, answer.rcode, answer.ttl, answer.addresses);
    if (out.empty())
        m_setup.log("pack message: the name can't be written");
    return out;
}

// The reply carries the question and the code but no records. A query for the root or a name that
// can't be written gets none, and fail is set.
std::string Responder::reject(const Question &q, uint16_t rcode, bool &fail)
{
    if (q.name.empty() || q.name == ".") {
        m_setup.log("empty domain name");
        fail = true;
        return {};
    }
    std::string out = buildReply(q, rcode, 0, {});
    if (out.empty()) {
        m_setup.log("unexpected domain " + q.name + " when building reject message");
        fail = true;
    }
    return out;
}

} // namespace tavrine::dns
