// The relay: a temporary engine instance behind a local HTTP CONNECT proxy
// with an account drawn at random, so the desktop program can reach the
// network through a server without a tunnel. Each relay ends when it is
// stopped or, unattended, at its expiry.
#pragma once

#include "base/Json.h"

#include <chrono>
#include <memory>
#include <string>

namespace tavrine::delay {

class EngineHost;

class RelayTable {
public:
    struct Timing {
        std::chrono::milliseconds lifetime {900000};
        // From a client's acceptance until the answer to its request.
        std::chrono::milliseconds clientDeadline {30000};
        // How long a new tunnelled connection is watched for the engine
        // giving up on its target before the client hears 200: the engine
        // accepts every connection at once and closes it when its outbound
        // fails. The watch ends early when the target speaks first. It stays
        // short: the engine's VMess client drops a first payload that comes
        // more than 100 ms after the connection, so a client held back any
        // longer would lose its first bytes. A target refused further away
        // (about 2 s through a server) ends the connection after the 200.
        std::chrono::milliseconds failureWindow {60};
    };

    explicit RelayTable(EngineHost &host);
    ~RelayTable(); // stops every relay
    RelayTable(const RelayTable &) = delete;
    RelayTable &operator=(const RelayTable &) = delete;

    // Starts a relay on the configuration; reply: id, port, user, password.
    std::string start(const std::string &config, Json &reply);
    // Stops it; an id that isn't running is no error.
    void stop(const std::string &id);

    Timing timing;

    struct Relay;
    struct State;

private:
    EngineHost &m_host;
    std::shared_ptr<State> m_state;
};

} // namespace tavrine::delay
