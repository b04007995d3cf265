// The control protocol on a Unix stream socket: one request and one reply
// per connection (a hold connection stays open), each connection on its own
// thread, every peer checked by its credentials first.
#pragma once

#include "CoreService.h"
#include "RequestLines.h"

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>

namespace tavrine::core {

class ControlSocket {
public:
    struct Options {
        std::string path;
        mode_t mode = 0666;
        // Whether a peer with this uid may talk to the service. Required:
        // a socket without a peer check is never served.
        std::function<bool(uid_t)> allowPeer;
        // Connections served at once, hold connections included; more wait
        // to be accepted.
        size_t maxConnections = 256;
        // The whole connection must be done within this time.
        std::chrono::milliseconds deadline {std::chrono::seconds(300)};
        // The "hold" method; without it hold is an unknown method. Gets the
        // connection and the request; returns when the peer has gone.
        std::function<void(int fd, const Request &)> hold;
        // Runs before handle (the service prepares the engine's log files
        // for start) and after it (the service log), with the peer's uid.
        std::function<void(const Request &, uid_t)> beforeHandle;
        std::function<void(const Request &, const Reply &)> afterHandle;
        // Called with each line that did not decode.
        std::function<void(const std::string &message)> badRequest;
        // Called with a refused peer's uid (-1 when it can't be read).
        std::function<void(long long uid)> refused;
        // Called when a request line has been read, before it is decoded.
        std::function<void()> lineRead;
    };

    ControlSocket(CoreService &service, Options options);
    ~ControlSocket();

    // Makes the socket (an old socket file is replaced); an error when it
    // can't.
    std::string listen();
    // Accepts connections until close(); each is served on its own thread.
    void serve();
    // Stops accepting, ends open connections and waits for their threads.
    void close();
    // Stops accepting and gives replies in flight up to drain to go out;
    // hold connections stay as they are.
    void stopAccepting(std::chrono::milliseconds drain);

private:
    void serveConnection(int fd);

    CoreService &m_service;
    Options m_options;
    int m_listener = -1;
    std::mutex m_mutex;
    std::condition_variable m_idle;
    std::set<int> m_open;
    std::set<int> m_holding;
    bool m_closing = false;
};

// Reads one line (without its line feed) until the deadline; a line ended
// by the end of input counts. False on a read error, time-out or no data.
// A line longer than maxLine is not read on: true with refusal set to the
// decoder's message for it and line empty.
bool readRequestLine(int fd, std::chrono::steady_clock::time_point deadline, std::string &line, std::string &refusal,
                     size_t maxLine = kMaxRequestLine);

} // namespace tavrine::core
