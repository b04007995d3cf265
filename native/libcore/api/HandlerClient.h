// Adds and removes outbounds of a running engine instance through the
// engine's handler API. The API is reached only through an authenticated
// loopback SOCKS inbound of the instance: other local users can't change it.
#pragma once

#include "base/Socks5.h"

#include <chrono>
#include <memory>
#include <string>

namespace tavrine::api {

class HandlerClient {
public:
    explicit HandlerClient(SocksAccount api, std::chrono::milliseconds deadline = std::chrono::milliseconds(5000));
    ~HandlerClient();

    // message: the engine's own serialized outbound configuration.
    std::string addOutbound(const std::string &message);
    std::string removeOutbound(const std::string &tag);

private:
    struct Channel;
    std::unique_ptr<Channel> m_channel;
};

} // namespace tavrine::api
