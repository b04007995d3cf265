// The control protocol on a Unix stream socket: one request and one reply
// per connection (a hold connection stays open). One thread accepts, checks
// every peer by its credentials and waits for the request lines of all
// connections; each request is then served on a thread of its own. Bounds
// per uid keep one user's connections from shutting the others out.
#pragma once

#include "cmd/tavrine-core/control/CoreService.h"
#include "cmd/tavrine-core/control/RequestLines.h"

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tavrine::core {

class ControlSocket {
public:
    struct Options {
        std::string path;
        mode_t mode = 0666;
        // Whether a peer with this uid may talk to the service. Required:
        // a socket without a peer check is never served.
        std::function<bool(uid_t)> allowPeer;
        // Connections of one uid that have not yet sent their request line.
        // They cost a descriptor each and no thread; past the bound the one
        // of that uid that has waited longest is told so and closed, so a
        // program that opens connections and says nothing can't keep the
        // same user's next program out.
        size_t maxWaitingPerUid = 32;
        // Requests of one uid at work at once, hold connections included.
        // Past the bound a request is answered with an error at once.
        size_t maxServingPerUid = 64;
        // Bytes of the long request lines (configurations) of one uid that
        // are decoded and served at once. A request costs the service many
        // times its line while it is checked; past the bound a long one
        // waits for that uid's earlier ones, short ones never wait.
        size_t maxLongLineBytesPerUid = 2 * kMaxRequestLine;
        // A request line must have come whole within this time of the
        // connect.
        std::chrono::milliseconds firstLineDeadline {std::chrono::seconds(10)};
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
    // Accepts connections and waits for their request lines until close();
    // each request is then served on a thread of its own.
    void serve();
    // Stops accepting, ends open connections and waits for their threads.
    void close();
    // Stops accepting and gives replies in flight up to drain to go out;
    // hold connections stay as they are.
    void stopAccepting(std::chrono::milliseconds drain);

private:
    struct Waiting;
    // False after an accept error other than "none waiting".
    bool acceptSome(std::vector<Waiting> &waiting, char *buffer, size_t size);
    // False when the connection is done with (closed or handed on).
    bool readSome(Waiting &w, char *buffer, size_t size);
    void dispatch(Waiting &w, std::string line, std::string refusal);
    void serveRequest(int fd, uid_t uid, std::chrono::steady_clock::time_point deadline, std::string line,
                      std::string refusal);
    // Waits until the uid's long lines at work leave room for this one;
    // false when the deadline passed or the socket closes first.
    bool takeLineRoom(uid_t uid, size_t bytes, std::chrono::steady_clock::time_point deadline);
    void giveLineRoom(uid_t uid, size_t bytes);
    // Ends serve() and waits until it has; the caller holds the lock.
    void stopServing(std::unique_lock<std::mutex> &lock);

    CoreService &m_service;
    Options m_options;
    int m_listener = -1;
    int m_wake = -1; // an eventfd that wakes serve() for close()
    std::mutex m_mutex;
    std::condition_variable m_idle;
    std::set<int> m_open;
    std::set<int> m_holding;
    std::map<uid_t, size_t> m_servingByUid;
    std::map<uid_t, size_t> m_longLineBytesByUid;
    bool m_closing = false;
    bool m_serving = false;
};

} // namespace tavrine::core
