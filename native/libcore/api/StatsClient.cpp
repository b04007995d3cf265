/*
 * Queries the engine's traffic counters by name pattern, over a channel that is made on the first
 * query and kept for later ones. An account without a user means plain gRPC to the loopback port;
 * one with a user means a socket opened through SOCKS first. After a failed call the channel is
 * thrown away and the next query builds another.
 */
#include "api/StatsClient.h"

#include "engine_stats.grpc.pb.h"

#include <grpcpp/create_channel_posix.h>
#include <grpcpp/grpcpp.h>

namespace tavrine::api {

namespace command = xray::app::stats::command;

struct StatsClient::Stub {
    std::shared_ptr<grpc::Channel> channel;
    std::unique_ptr<command::StatsService::Stub> stub;
};

// The empty user makes query connect to the port directly.
StatsClient::StatsClient(int port, std::chrono::milliseconds deadline)
    : StatsClient(SocksAccount {port, {}, {}}, deadline)
{ }

StatsClient::StatsClient(SocksAccount api, std::chrono::milliseconds deadline)
    : m_api(std::move(api))
    , m_deadline(deadline)
{ }

StatsClient::~StatsClient() = default;

bool StatsClient::query(const std::string &pattern, std::map<std::string, int64_t> &out, std::string &error)
{
    // Held for the whole call, so queries run one at a time and none can reset m_stub while
    // another is using it.
    std::lock_guard lock(m_mutex);
    if (!m_stub) {
        auto stub = std::make_unique<Stub>();
        grpc::ChannelArguments args;
        // Loopback only: no proxy from the environment may sit in between.
        args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
        if (m_api.user.empty()) {
            stub->channel = grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(m_api.port),
                                                      grpc::InsecureChannelCredentials(), args);
        } else {
            // Everything of the authenticated inbound goes to the API.
            Fd fd = socks5Connect(m_api, "127.0.0.1", 1, m_deadline, error);
            if (!fd.valid()) {
                error = "stats: " + error;
                return false;
            }
            // The channel owns the descriptor from here on.
            stub->channel = grpc::CreateCustomInsecureChannelFromFd("engine-api", fd.release(), args);
        }
        stub->stub = command::StatsService::NewStub(stub->channel);
        // Stored only once complete: a failed SOCKS connect returns earlier and leaves m_stub
        // null, so the next query starts over.
        m_stub = std::move(stub);
    }
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + m_deadline);
    command::QueryStatsRequest request;
    request.set_pattern(pattern);
    // Reading leaves the counters running, so two queries that see 100 and then 150 mean 50 bytes
    // in between, not 150 more.
    request.set_reset(false);
    command::QueryStatsResponse response;
    const grpc::Status status = m_stub->stub->QueryStats(&context, request, &response);
    if (!status.ok()) {
        // The channel's reconnect backoff would keep it down for seconds;
        // a fresh channel is back at once.
        m_stub.reset();
        error = "stats: " + status.error_message();
        return false;
    }
    // Merged into out: a counter of the same name is overwritten and other entries stay. A failed
    // query returns before this and leaves out as it was.
    for (const auto &stat : response.stat())
        out[stat.name()] = stat.value();
    return true;
}

} // namespace tavrine::api
