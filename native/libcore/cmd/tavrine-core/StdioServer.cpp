#include "StdioServer.h"

#include "Net.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace tavrine::core {

namespace {

class ReplyWriter
{
public:
    explicit ReplyWriter(int fd) : m_fd(fd) {}
    void write(const Reply &reply)
    {
        const std::string line = encodeReply(reply) + "\n";
        std::lock_guard lock(m_mutex);
        writeAll(m_fd, line);
    }

private:
    int m_fd;
    std::mutex m_mutex;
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
        std::thread([&service, writer, request = std::move(request)] { writer->write(service.handle(request)); })
            .detach();
    };

    std::string pending;
    std::string buffer(kReadBuffer, '\0');
    for (;;) {
        const ssize_t n = ::read(inputFd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            const std::string message = std::string("stdin: ") + std::strerror(errno) + "\n";
            writeAll(2, message);
            service.stopCore();
            return 1;
        }
        if (n == 0) break;
        size_t start = 0;
        const std::string_view chunk(buffer.data(), static_cast<size_t>(n));
        for (size_t nl; (nl = chunk.find('\n', start)) != std::string_view::npos; start = nl + 1) {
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
    if (!pending.empty()) serve(pending);
    service.stopCore();
    return 0;
}

} // namespace tavrine::core
