// Unary calls to one service of the engine's API over an authenticated
// loopback SOCKS inbound of the instance, each with a deadline. Calls share
// one connection and run side by side; a channel made on one connection
// never reconnects, so a call that finds it broken drops it and the next
// call opens another.
#pragma once

#include "base/Socks5.h"

#include <grpcpp/create_channel_posix.h>
#include <grpcpp/grpcpp.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace tavrine::api {

template <typename Service> class ApiChannel {
public:
    ApiChannel(SocksAccount api, std::chrono::milliseconds deadline)
        : m_api(std::move(api))
        , m_deadline(deadline)
    { }

    // method: a member of the service's stub, such as &Service::Stub::Call.
    template <typename Request, typename Response, typename Method>
    std::string call(const Request &request, Response &response, Method method)
    {
        std::string error;
        const auto s = stub(error);
        if (!s)
            return error;
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + m_deadline);
        const grpc::Status status = ((*s->stub).*method)(&context, request, &response);
        if (status.ok())
            return {};
        if (status.error_code() == grpc::StatusCode::UNAVAILABLE
            || status.error_code() == grpc::StatusCode::DEADLINE_EXCEEDED)
            drop(s);
        return "engine: " + status.error_message();
    }

private:
    struct Stub {
        std::shared_ptr<grpc::Channel> channel;
        std::unique_ptr<typename Service::Stub> stub;
    };

    std::shared_ptr<Stub> stub(std::string &error)
    {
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
        auto s = std::make_shared<Stub>();
        grpc::ChannelArguments args;
        args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
        s->channel = grpc::CreateCustomInsecureChannelFromFd("engine-api", fd.release(), args);
        s->stub = Service::NewStub(s->channel);
        m_stub = s;
        return s;
    }

    void drop(const std::shared_ptr<Stub> &broken)
    {
        std::lock_guard lock(m_mutex);
        if (m_stub == broken)
            m_stub.reset();
    }

    SocksAccount m_api;
    std::chrono::milliseconds m_deadline;
    std::mutex m_mutex;
    std::shared_ptr<Stub> m_stub;
};

} // namespace tavrine::api
