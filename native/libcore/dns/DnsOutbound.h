// The "dns" outbound, run by the core beside the engine (whose own has no
// rules and reports nothing). The engine hands the outbound's traffic to a
// loopback responder here, which answers A and AAAA queries from the
// engine's built-in DNS, relays, drops or rejects the others by the
// outbound's rules, and reports every address lookup to a process-wide
// hook that the DNS counters hang on.
#pragma once

#include "dns/DnsMessage.h"
#include "base/Json.h"
#include "base/Net.h"
#include "base/WorkPool.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tavrine::dns {

enum class Action { Direct, Drop, Return, Hijack };

struct Rule {
    Action action = Action::Direct;
    std::vector<uint16_t> types; // empty: every type
    // Domain conditions as the engine writes them ("full:", "domain:",
    // "keyword:", "regexp:", or a bare keyword); empty: every name.
    std::vector<std::string> domains;
    std::vector<std::regex> patterns; // the compiled "regexp:" entries
    uint16_t rcode = 0;

    bool applies(uint16_t type, const std::string &name) const;
};

// The rules of a dns outbound's settings ("rules": [{"qType", "domain",
// "action", "rCode"}]); an error for what can't be read.
std::string parseRules(const Json &settings, std::vector<Rule> &out);

// The first applying rule's action and response code; without one, A and
// AAAA are hijacked and everything else answered empty.
std::pair<Action, uint16_t> applyRules(const std::vector<Rule> &rules, uint16_t type, const std::string &name);

// Called once per A/AAAA lookup with whether it was answered (addresses, an
// empty answer or a response code) from any engine instance of the process.
void setIPQueryHook(std::function<void(bool answered)> hook);

struct ResponderSetup {
    std::vector<Rule> rules;
    int port = 0; // 127.0.0.1, UDP and TCP
    // Loopback ports of the engine: its own DNS answering A/AAAA queries,
    // and the way to the outbound's upstream server.
    int lookupPort = 0;
    int upstreamPort = 0;
    bool upstreamTcp = false;
    // The engine's DNS gives up on its own first; no reply by then is a
    // failed lookup.
    std::chrono::milliseconds lookupTimeout {8000};
    // A TCP client connection silent this long is closed.
    std::chrono::milliseconds idleTimeout {60000};
    // Queries waiting on a lookup or the upstream at once, each on a worker
    // thread; more are answered SERVFAIL.
    size_t maxPending = 64;
    // TCP clients served at once; more are closed as they come.
    size_t maxTcpClients = 64;
    std::function<void(const std::string &line)> log = [](const std::string &) {};
};

// Serves UDP and framed TCP clients from one thread; queries that wait on
// a lookup or an upstream go to a bounded pool of workers, and past its
// bound they are answered SERVFAIL at once (counted as failed lookups), so
// a flood of slow queries costs neither threads nor memory without end.
class Responder {
public:
    // Listens on setup.port; null with an error when it can't.
    static std::unique_ptr<Responder> start(ResponderSetup setup, std::string &error);
    ~Responder();
    Responder(const Responder &) = delete;
    Responder &operator=(const Responder &) = delete;

    // The reply to one query, empty when none is sent; fail is set when the
    // query ends a TCP client's connection.
    std::string answer(std::string_view query, bool &fail);

private:
    struct TcpClient;
    using Deliver = std::function<void(const std::string &reply, bool fail)>;

    explicit Responder(ResponderSetup setup);
    void run();
    void acceptTcp(std::vector<std::shared_ptr<TcpClient>> &clients);
    // Reads what a client sent and serves its whole queries; false when
    // its connection is over.
    bool readTcp(TcpClient &client, const std::shared_ptr<TcpClient> &owner);
    void serve(std::string query, Deliver deliver);
    std::string handleIPQuery(const Question &q, std::string_view query);
    std::string reject(const Question &q, uint16_t rcode, bool &fail);

    ResponderSetup m_setup;
    Fd m_udp;
    Fd m_tcp;
    Fd m_wake;
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
    std::unique_ptr<WorkPool> m_pool;
    bool m_refusing = false; // the loop's own: one log line per run of refusals
    std::mutex m_udpWrite;
};

// One query sent to 127.0.0.1:port and its reply (with the same id) within
// the time-out; empty with an error on failure.
std::string exchange(int port, bool tcp, std::string_view query, std::chrono::milliseconds timeout, std::string &error);

} // namespace tavrine::dns
