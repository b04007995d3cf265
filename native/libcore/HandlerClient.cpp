/*
 * Carries requests to add or remove an outbound over a gRPC channel laid on a socket that
 * socks5Connect has already opened. Each public method fills a request and passes it to invoke,
 * which borrows the shared connection from stub and gives it to drop if the call finds it
 * unusable. Results are error texts, empty on success. The mutex guards m_stub alone and isn't
 * held during a call.
 */
#include "HandlerClient.h"

#include "engine_handler.grpc.pb.h"

#include <grpcpp/create_channel_posix.h>
#include <grpcpp/grpcpp.h>

namespace tavrine {

namespace command = xray::app::proxyman::command;

// Held by shared_ptr: a call in flight keeps its channel alive even after another call has dropped
// it.
struct HandlerClient::Stub {
    std::shared_ptr<grpc::Channel> channel;
    std::unique_ptr<command::HandlerService::Stub> stub;
};

HandlerClient::HandlerClient(SocksAccount api, std::chrono::milliseconds deadline)
    : m_api(std::move(api))
    , m_deadline(deadline)
{ }

HandlerClient::~HandlerClient() = default;

std::shared_ptr<HandlerClient::Stub> HandlerClient::stub(std::string &error)
{
    // Held through the connect as well, so callers arriving together wait for one connection
    // instead of opening several.
    std::lock_guard lock(m_mutex);
    if (m_stub)
        return m_stub;
    // Routing sends everything of this inbound to the API, whatever the
    // destination.
    Fd fd = socks5Connect(m_api, "127.0.0.1", 1, m_deadline, error);
    if (!fd.valid()) {
        error = "engine api: " + error;
        return nullptr;
    }
    auto stub = std::make_shared<Stub>();
    grpc::ChannelArguments args;
    args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
    // release gives the descriptor to the channel, which closes it from then on; fd must no longer
    // own it. The name is only a label, since nothing is resolved.
    stub->channel = grpc::CreateCustomInsecureChannelFromFd("engine-api", fd.release(), args);
    stub->stub = command::HandlerService::NewStub(stub->channel);
    m_stub = stub;
    return stub;
}

void HandlerClient::drop(const std::shared_ptr<Stub> &broken)
{
    // A broken connection isn't reconnected by the channel; the next call
    // opens a new one.
    std::lock_guard lock(m_mutex);
    // Two calls may fail on the same connection. If the first drops it and a new one is opened
    // before the second gets here, the comparison keeps the new one.
    if (m_stub == broken)
        m_stub.reset();
}

template <typename Request, typename Response, typename Call>
std::string HandlerClient::invoke(const Request &request, Call call)
{
    std::string error;
    const auto s = stub(error);
    if (!s)
        return error;
    grpc::ClientContext context;
    // Counted from here, after the connect had the same limit for itself, so a first call can take
    // longer than m_deadline.
    context.set_deadline(std::chrono::system_clock::now() + m_deadline);
    Response response;
    const grpc::Status status = ((*s->stub).*call)(&context, request, &response);
    if (status.ok())
        return {};
    // Other codes are answers that came over a working connection, so it is kept. The failed call
    // itself isn't repeated.
    if (status.error_code() == grpc::StatusCode::UNAVAILABLE
        || status.error_code() == grpc::StatusCode::DEADLINE_EXCEEDED)
        drop(s);
    return "engine: " + status.error_message();
}

std::string HandlerClient::addOutbound(const std::string &message)
{
    command::AddOutboundRequest request;
    request.set_outbound(message);
    // The response type is named because invoke has no parameter to deduce it from.
    return invoke<command::AddOutboundRequest, command::AddOutboundResponse>(
        request, &command::HandlerService::Stub::AddOutbound);
}

std::string HandlerClient::removeOutbound(const std::string &tag)
{
    command::RemoveOutboundRequest request;
    request.set_tag(tag);
    return invoke<command::RemoveOutboundRequest, command::RemoveOutboundResponse>(
        request, &command::HandlerService::Stub::RemoveOutbound);
}

} // namespace tavrine
