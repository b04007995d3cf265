// Adds and removes outbounds of a running engine instance through the
// engine's handler API. The API is reached only through an authenticated
// loopback SOCKS inbound of the instance: other local users can't change it.
#pragma once

#include "Socks5.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace tavrine {

class HandlerClient {
public:
    explicit HandlerClient(SocksAccount api, std::chrono::milliseconds deadline = std::chrono::milliseconds(5000));
    ~HandlerClient();

    // message: the engine's own serialized outbound configuration.
    std::string addOutbound(const std::string &message);
    std::string removeOutbound(const std::string &tag);

private:
    struct Stub;
    // Calls share one connection and run side by side.
    std::shared_ptr<Stub> stub(std::string &error);
    void drop(const std::shared_ptr<Stub> &broken);
    // One unary call with the deadline; a broken connection is dropped.
    template <typename Request, typename Response, typename Call> std::string invoke(const Request &request, Call call);

    SocksAccount m_api;
    std::chrono::milliseconds m_deadline;
    std::mutex m_mutex;
    std::shared_ptr<Stub> m_stub;
};

} // namespace tavrine
