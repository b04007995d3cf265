/*
 * Reads requests line by line from one descriptor and writes the replies to another. runStdio()
 * splits and decodes in the calling thread, then runs each decoded request on a detached thread,
 * so replies may come in another order than the requests. They all go through one ReplyWriter,
 * whose mutex keeps lines from mixing. When the input ends or fails, the writer is closed first
 * and the engine is stopped after that.
 */
#include "StdioServer.h"

#include "Net.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace tavrine::core {

namespace {

// Standard input and output may come non-blocking from whoever started us:
// "not now" means wait, never a lost or cut line.
void waitFor(int fd, short events)
{
    pollfd p {fd, events, 0};
    // Waits without a time limit. An error or hang-up on the descriptor ends the wait too, and the
    // caller's next read or write then reports it.
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) { }
}

void writeWhole(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                waitFor(fd, POLLOUT);
                continue;
            }
            return;
        }
        // A write may take only part: if 4096 of 10000 bytes went out, the loop goes on with the
        // other 5904.
        data.remove_prefix(static_cast<size_t>(n));
    }
}

class ReplyWriter {
public:
    explicit ReplyWriter(int fd)
        : m_fd(fd)
    { }
    void write(const Reply &reply)
    {
        // Encoded before the lock is taken, so a large reply doesn't hold up the others longer
        // than its write.
        const std::string line = encodeReply(reply) + "\n";
        std::lock_guard lock(m_mutex);
        if (!m_closed)
            writeWhole(m_fd, line);
    }
    // Once the input has ended, tasks still at work are abandoned: their
    // replies are dropped.
    void close()
    {
        // Waits for a reply that is being written, so no line is cut; later ones find the flag
        // set.
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }

private:
    int m_fd;
    std::mutex m_mutex;
    bool m_closed = false;
};

} // namespace

int runStdio(CoreService &service, int inputFd, int replyFd)
{
    // Shared with request tasks that may outlive this function when the
    // process ends.
    auto writer = std::make_shared<ReplyWriter>(replyFd);
    auto serve = [&](std::string_view line) {
        Request request;
        std::string error;
        if (!decodeRequest(line, request, error)) {
            writer->write(badRequest(error));
            return;
        }
        // The thread's copy of writer keeps it alive after runStdio() has returned. The service is
        // held by reference only, so it must outlive these threads.
        std::thread([&service, writer, request = std::move(request)] {
            writer->write(service.handle(request));
        }).detach();
    };

    std::string pending;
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
            writer->close();
            service.stopCore();
            return 1;
        }
        if (n == 0)
            break;
        size_t start = 0;
        const std::string_view chunk(buffer.data(), static_cast<size_t>(n));
        for (size_t nl; (nl = chunk.find('\n', start)) != std::string_view::npos; start = nl + 1) {
            // A line that lies whole in the chunk is served straight from the buffer; only one
            // spread over several reads is collected. Reading "ab" and then "c\nd\n" serves "abc"
            // from pending and "d" from the buffer.
            if (pending.empty()) {
                serve(chunk.substr(start, nl - start));
            } else {
                pending.append(chunk.substr(start, nl - start));
                serve(pending);
                pending.clear();
            }
        }
        pending.append(chunk.substr(start));
    }
    // A last line without a line feed still counts. If it doesn't decode, it is answered right
    // here, before the writer closes.
    if (!pending.empty())
        serve(pending);
    writer->close();
    service.stopCore();
    return 0;
}

} // namespace tavrine::core
