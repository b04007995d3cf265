// The TUN interface: made, addressed and brought up when opened, gone with
// its routes when closed. Packets cross it with the kernel's offload header
// so large TCP segments and partial checksums pass in one read or write.
#pragma once

#include "ForwarderConfig.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include <sys/uio.h>

namespace tavrine::tun {

class TunDevice {
public:
    // Makes the interface with the config's name, MTU and addresses and
    // brings it up; nullptr and an error when that fails. An IPv6 address
    // the machine refuses (IPv6 turned off) is left out with a note.
    static std::unique_ptr<TunDevice> open(const ForwarderConfig &config, std::string &error, std::string &note);
    ~TunDevice();
    TunDevice(const TunDevice &) = delete;
    TunDevice &operator=(const TunDevice &) = delete;

    int fd() const { return m_fd; }
    int index() const { return m_index; }
    int mtu() const { return m_mtu; }
    bool offloads() const { return m_offloads; }

    // One packet without the offload header; 0 when none is waiting, -1 on
    // a failure of the device.
    ssize_t read(uint8_t *buffer, size_t capacity);

    // Offload instructions for one written packet.
    struct Offload {
        bool partialChecksum = false; // the transport checksum is left to the kernel
        uint16_t checksumStart = 0; // where the transport header begins
        uint16_t checksumOffset = 0; // of the checksum field within it
        uint8_t segmentation = 0; // 0 none, 1 TCP over IPv4, 4 TCP over IPv6
        uint16_t headerLength = 0;
        uint16_t segmentSize = 0;
    };
    // Writes one packet given as pieces; false when the device refused it.
    bool write(const Offload &offload, const iovec *pieces, int count);

    // The largest packet a read can return.
    static constexpr size_t kMaxPacket = 65536;

private:
    TunDevice() = default;
    int m_fd = -1;
    int m_index = 0;
    int m_mtu = 1500;
    bool m_offloads = false;
};

// Sets an interface's MTU and brings it up.
bool setLink(const std::string &name, int mtu, std::string &error);

// Gives an interface the addresses written as prefixes; an IPv6 one the
// machine refuses is left out with a note, anything else is an error.
bool addAddresses(int index, const std::vector<std::string> &addresses, std::string &error, std::string &notes);

} // namespace tavrine::tun
