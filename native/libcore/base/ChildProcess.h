// Child processes of the core service. Every child is forked from one
// long-lived spawner thread and gets a parent-death signal, so it dies with
// the core service and never with the request thread that asked for it.
// A child may be confined: another user, a few capabilities, no way to gain
// more, and a mount namespace of its own.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrine {

// Whom a child runs as and what it may see, applied between fork and exec.
struct Confinement {
    uid_t uid = 0;
    gid_t gid = 0;
    // Bits (1 << CAP_x) it keeps: effective, permitted, inheritable and
    // ambient, so they survive exec; the bounding set holds no others.
    uint64_t capabilities = 0;
    // In its own mount namespace: a private empty /tmp and /var/tmp of its
    // own (when privateTemp), these folders covered by an empty read-only
    // one, and these binds (source onto target, file or folder).
    bool privateTemp = true;
    // A /dev/net/tun node of its own that its user may open: the system's
    // may be root's alone.
    bool tunDevice = false;
    std::vector<std::string> hidden;
    std::vector<std::pair<std::string, std::string>> binds;
};

struct SpawnSpec {
    std::vector<std::string> argv; // argv[0] is the program's path
    std::vector<std::string> env; // the child's whole environment, NAME=value
    // The child's working folder; empty: ours.
    std::string workingDir;
    // Standard error goes to ours instead of the output pipe.
    bool stderrToParent = false;
    // Or to this descriptor, when set.
    int stderrFd = -1;
    // How long spawn waits for the child to reach exec; a child that hangs
    // or is stopped before it is killed and spawn fails.
    std::chrono::milliseconds execLimit {std::chrono::seconds(10)};
    // Runs in the child right before exec; only async-signal-safe calls.
    void (*beforeExec)() = nullptr;
    // Runs the child confined; as this process when unset.
    std::optional<Confinement> confinement;
};

// A started child with a pipe to its standard input and one pipe carrying
// its standard output and standard error together.
class ChildProcess {
public:
    // Starts the child; nullptr and an error when it can't be started. The
    // pipes are made only when the fork is due, so callers waiting their
    // turn hold no descriptors.
    static std::unique_ptr<ChildProcess> spawn(const SpawnSpec &launch, std::string &error);

    // Ends a child that still runs (terminate with a short bound) and closes
    // the pipes.
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    pid_t pid() const { return m_pid; }
    int outputFd() const { return m_output; }
    int inputFd() const { return m_input; }

    // Writes all of data to the child's input; false when the pipe broke.
    bool writeInput(std::string_view data);
    void closeInput();

    // Whether the child has ended, waiting at most timeout for it.
    bool waitEnded(std::chrono::milliseconds timeout);
    // Reaps an ended child and returns its exit code (128 + signal when it
    // was killed); -1 while it still runs.
    int reap();
    // SIGTERM, then SIGKILL when it hasn't ended within bound; always reaps.
    // Returns the exit code as reap() does.
    int terminate(std::chrono::milliseconds bound);
    bool reaped() const { return m_reaped; }

private:
    ChildProcess() = default;
    pid_t m_pid = -1;
    int m_pidfd = -1;
    int m_input = -1;
    int m_output = -1;
    bool m_reaped = false;
    int m_exitCode = -1;
};

// The environment of this process as NAME=value texts, read once; the
// service never changes its own environment (it runs threads), it hands
// changes to children instead.
std::vector<std::string> processEnvironment();

struct RunResult {
    int exitCode = -1;
    std::string output; // standard output and standard error together
    std::string error; // why it could not run or was killed at the limit
};

// Runs a program to its end with the given input, within a time limit.
RunResult runToEnd(const SpawnSpec &launch, std::string_view input, std::chrono::milliseconds limit);

} // namespace tavrine
