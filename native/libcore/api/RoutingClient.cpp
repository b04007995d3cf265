/*
 * Turns reading a balancer's state and overriding its choice into calls of the engine's routing
 * service. The ApiChannel behind m_channel connects, sets deadlines and words the errors, while
 * this code fills requests and copies the answer into plain types.
 */
#include "api/RoutingClient.h"

#include "api/ApiChannel.h"
#include "engine_routing.grpc.pb.h"

namespace tavrine::api {

namespace command = xray::app::router::command;

struct RoutingClient::Channel : ApiChannel<command::RoutingService> {
    using ApiChannel::ApiChannel;
};

RoutingClient::RoutingClient(SocksAccount api, std::chrono::milliseconds deadline)
    : m_channel(std::make_unique<Channel>(std::move(api), deadline))
{ }

RoutingClient::~RoutingClient() = default;

std::string RoutingClient::balancer(const std::string &tag, Balancer &out)
{
    command::GetBalancerInfoRequest request;
    request.set_tag(tag);
    command::GetBalancerInfoResponse response;
    // Emptied first, so a failed call can't leave the state of a balancer asked for earlier.
    out = {};
    if (auto e = m_channel->call(request, response, &command::RoutingService::Stub::GetBalancerInfo); !e.empty())
        return e;
    const auto &b = response.balancer();
    out.override = b.override().target();
    // Tells an answer without this message from one whose tag list is empty; principal is empty in
    // both cases.
    out.hasPrincipal = b.has_principle_target();
    for (const auto &t : b.principle_target().tag())
        out.principal.push_back(t);
    return {};
}

std::string RoutingClient::setOverride(const std::string &tag, const std::string &target)
{
    command::OverrideBalancerTargetRequest request;
    request.set_balancertag(tag);
    request.set_target(target);
    command::OverrideBalancerTargetResponse response;
    return m_channel->call(request, response, &command::RoutingService::Stub::OverrideBalancerTarget);
}

} // namespace tavrine::api
