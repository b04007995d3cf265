/*
 * Asks the engine's routing service about a balancer and sets its override, over one gRPC channel
 * on a socket opened through the SOCKS inbound. Both public methods go through invoke, which gets
 * the connection from stub, opening it on first use, and has drop forget it after a lost
 * connection or a timeout. Errors are returned as text, and empty means success.
 */
#include "RoutingClient.h"

#include "engine_routing.grpc.pb.h"

#include <grpcpp/create_channel_posix.h>
#include <grpcpp/grpcpp.h>

namespace tavrine {

namespace command = xray::app::router::command;

// Each call holds its own reference, so dropping the shared one doesn't destroy a channel that
// another call is still using.
struct RoutingClient::Stub {
    std::shared_ptr<grpc::Channel> channel;
    std::unique_ptr<command::RoutingService::Stub> stub;
};

RoutingClient::RoutingClient(SocksAccount api, std::chrono::milliseconds deadline)
    : m_api(std::move(api))
    , m_deadline(deadline)
{ }

RoutingClient::~RoutingClient() = default;

std::shared_ptr<RoutingClient::Stub> RoutingClient::stub(std::string &error)
{
    // The lock covers the connect too: a second caller waits and then finds m_stub set. A failed
    // connect leaves it null, so the next call tries again.
    std::lock_guard lock(m_mutex);
    if (m_stub)
        return m_stub;
    // Everything of the API inbound goes to the API, whatever the
    // destination.
    Fd fd = socks5Connect(m_api, "127.0.0.1", 1, m_deadline, error);
    if (!fd.valid()) {
        error = "engine api: " + error;
        return nullptr;
    }
    auto stub = std::make_shared<Stub>();
    grpc::ChannelArguments args;
    args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
    // The channel takes over the descriptor and closes it, hence release rather than get.
    stub->channel = grpc::CreateCustomInsecureChannelFromFd("engine-api", fd.release(), args);
    stub->stub = command::RoutingService::NewStub(stub->channel);
    m_stub = stub;
    return stub;
}

void RoutingClient::drop(const std::shared_ptr<Stub> &broken)
{
    // A channel made on one connection never reconnects.
    std::lock_guard lock(m_mutex);
    // Only the connection that failed is forgotten. A late failure on an old one must not throw
    // away its replacement.
    if (m_stub == broken)
        m_stub.reset();
}

template <typename Request, typename Response, typename Call>
std::string RoutingClient::invoke(const Request &request, Response &response, Call call)
{
    std::string error;
    const auto s = stub(error);
    if (!s)
        return error;
    grpc::ClientContext context;
    // gRPC takes a point in time, not a duration, so each call works out its own.
    context.set_deadline(std::chrono::system_clock::now() + m_deadline);
    const grpc::Status status = ((*s->stub).*call)(&context, request, &response);
    if (status.ok())
        return {};
    // A timeout counts as a broken connection too, since a stalled one would make the next call
    // wait just as long. An error the engine itself answered with keeps the connection.
    if (status.error_code() == grpc::StatusCode::UNAVAILABLE
        || status.error_code() == grpc::StatusCode::DEADLINE_EXCEEDED)
        drop(s);
    return "engine: " + status.error_message();
}

std::string RoutingClient::balancer(const std::string &tag, Balancer &out)
{
    command::GetBalancerInfoRequest request;
    request.set_tag(tag);
    command::GetBalancerInfoResponse response;
    // Cleared before the call, so after an error out holds no values from an earlier balancer.
    out = {};
    if (auto e = invoke(request, response, &command::RoutingService::Stub::GetBalancerInfo); !e.empty())
        return e;
    const auto &b = response.balancer();
    // An unset protobuf message reads as its defaults, so without an override this is the empty
    // string.
    out.override = b.override().target();
    // Kept apart from the list, which is empty both when the engine sent no such message and when
    // it sent one without tags.
    out.hasPrincipal = b.has_principle_target();
    for (const auto &t : b.principle_target().tag())
        out.principal.push_back(t);
    return {};
}

std::string RoutingClient::setOverride(const std::string &tag, const std::string &target)
{
    command::OverrideBalancerTargetRequest request;
    request.set_balancertag(tag);
    // Passed on unchanged, the empty string included.
    request.set_target(target);
    command::OverrideBalancerTargetResponse response;
    return invoke(request, response, &command::RoutingService::Stub::OverrideBalancerTarget);
}

} // namespace tavrine
