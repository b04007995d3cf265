#include "cmd/tavrine-core/control/StdioServer.h"

#include "base/Net.h"
#include "base/WorkPool.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <poll.h>
#include <unistd.h>

namespace tavrine::core {

namespace {

// Standard input and output may come non-blocking from whoever started us:
// "not now" means wait, never a lost or cut line.
void waitFor(int fd, short events, int timeoutMs = -1)
{
    pollfd p {fd, events, 0};
    while (::poll(&p, 1, timeoutMs) < 0 && errno == EINTR) { }
}

class ReplyWriter {
public:
    explicit ReplyWriter(int fd)
        : m_fd(fd)
    { }
    void write(const Reply &reply)
    {
        const std::string line = encodeReply(reply) + "\n";
        std::lock_guard lock(m_mutex);
        std::string_view data = line;
        while (!data.empty() && !m_closed) {
            const ssize_t n = ::write(m_fd, data.data(), data.size());
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    return;
                // A reader that stopped draining holds every writer here;
                // the close still gets through.
                waitFor(m_fd, POLLOUT, 100);
                continue;
            }
            data.remove_prefix(static_cast<size_t>(n));
        }
    }
    // Once the input has ended, tasks still at work are abandoned: their
    // replies are dropped. Never waits for a writer.
    void close() { m_closed = true; }

private:
    int m_fd;
    std::mutex m_mutex;
    std::atomic<bool> m_closed {false};
};

// Lines read but not yet decoded; the end of input waits for them so that
// a bad line read last still gets its answer.
class DecodeCount {
public:
    void add()
    {
        std::lock_guard lock(m_mutex);
        ++m_count;
    }
    void done()
    {
        std::lock_guard lock(m_mutex);
        --m_count;
        m_zero.notify_all();
    }
    void drain(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_mutex);
        m_zero.wait_for(lock, limit, [&] { return m_count == 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_zero;
    size_t m_count = 0;
};

} // namespace

int runStdio(CoreService &service, int inputFd, int replyFd, const StdioLimits &limits)
{
    // Shared with request tasks that may outlive this function when the
    // process ends.
    auto writer = std::make_shared<ReplyWriter>(replyFd);
    auto decoding = std::make_shared<DecodeCount>();
    WorkPool pool(limits.maxTasks, limits.maxBytes);

    // Decoding runs on the workers too: a large line must not hold up
    // reading the ones behind it.
    const auto serve = [&](std::string &&line) {
        decoding->add();
        const size_t size = line.size();
        const bool taken = pool.run(size, [&service, writer, decoding, line = std::move(line)] {
            Request request;
            std::string error;
            const bool decoded = decodeRequest(line, request, error);
            if (!decoded)
                writer->write(badRequest(error));
            decoding->done();
            if (decoded)
                writer->write(service.handle(request));
        });
        if (!taken)
            decoding->done();
    };
    const auto refuse = [&](std::string message) { writer->write(badRequest(message)); };
    const auto finish = [&] {
        decoding->drain(limits.decodeDrain);
        writer->close();
        pool.close();
        service.stopCore();
    };

    LineSplitter lines(limits.maxLine);
    std::string buffer(kReadBuffer, '\0');
    for (;;) {
        const ssize_t n = ::read(inputFd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                waitFor(inputFd, POLLIN);
                continue;
            }
            const std::string message = std::string("stdin: ") + std::strerror(errno) + "\n";
            writeAll(2, message);
            finish();
            return 1;
        }
        if (n == 0)
            break;
        lines.feed(std::string_view(buffer.data(), static_cast<size_t>(n)), serve, refuse);
    }
    lines.finish(serve);
    finish();
    return 0;
}

} // namespace tavrine::core
