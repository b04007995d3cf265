/*
 * Turns adding and removing an outbound into calls of the engine's handler service. Each method
 * builds a request and leaves connecting, the deadline and error texts to the ApiChannel it owns.
 */
#include "api/HandlerClient.h"

#include "api/ApiChannel.h"
#include "engine_handler.grpc.pb.h"

namespace tavrine::api {

namespace command = xray::app::proxyman::command;

// A type of its own rather than an alias, so the header can declare it without including gRPC.
struct HandlerClient::Channel : ApiChannel<command::HandlerService> {
    using ApiChannel::ApiChannel;
};

HandlerClient::HandlerClient(SocksAccount api, std::chrono::milliseconds deadline)
    : m_channel(std::make_unique<Channel>(std::move(api), deadline))
{ }

// Defined here because unique_ptr needs the complete Channel to delete it.
HandlerClient::~HandlerClient() = default;

std::string HandlerClient::addOutbound(const std::string &message)
{
    command::AddOutboundRequest request;
    request.set_outbound(message);
    command::AddOutboundResponse response;
    return m_channel->call(request, response, &command::HandlerService::Stub::AddOutbound);
}

std::string HandlerClient::removeOutbound(const std::string &tag)
{
    command::RemoveOutboundRequest request;
    request.set_tag(tag);
    command::RemoveOutboundResponse response;
    return m_channel->call(request, response, &command::HandlerService::Stub::RemoveOutbound);
}

} // namespace tavrine::api
