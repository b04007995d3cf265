/*
 * Creates a TUN interface through /dev/net/tun, configures it and moves single packets across it
 * with an offload header in front. open() checks the name, makes the interface, agrees on the
 * header and offloads, then adds addresses and brings the link up. When a step fails, the
 * destructor closes the descriptor, and the interface goes with it because it isn't persistent.
 * read() splits the header off and write() builds it from the caller's Offload. addAddresses() and
 * setLink() don't need a TunDevice, so they also serve an interface that something else made.
 */
#include "TunDevice.h"

#include "Netlink.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tavrine::tun {

namespace {

// The kernel's offload header in front of every packet (native byte order).
struct VnetHeader {
    // Ten bytes without padding (two single bytes and four of two), laid out like the kernel's
    // virtio_net_hdr. open() announces this size, so a changed field would shift the start of the
    // packets.
    uint8_t flags;
    uint8_t gso_type;
    uint16_t hdr_len;
    uint16_t gso_size;
    uint16_t csum_start;
    uint16_t csum_offset;
};
constexpr uint8_t kNeedsChecksum = 1;

// Reads errno, so it has to run before another system call can change it; setLink() calls it ahead
// of closing its socket for that reason.
std::string systemError(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

} // namespace

// Interface flags and MTU go through an ordinary socket's ioctls.
bool addAddresses(int index, const std::vector<std::string> &addresses, std::string &error, std::string &notes)
{
    Netlink nl;
    // Nothing is taken back on an error: if the second of three addresses fails, the first stays
    // and the third isn't tried.
    for (const std::string &text : addresses) {
        Prefix p;
        if (!Prefix::parse(text, p)) {
            error = "tun: bad address " + text;
            return false;
        }
        if (auto e = nl.addAddress(index, p); !e.empty()) {
            if (p.v6) {
                notes += "tun: IPv6 address " + text + " left out (" + e + ")\n";
                continue;
            }
            error = "tun: address " + text + ": " + e;
            return false;
        }
    }
    return true;
}

bool setLink(const std::string &name, int mtu, std::string &error)
{
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        error = systemError("tun: socket");
        return false;
    }
    ifreq ifr {};
    std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
    ifr.ifr_mtu = mtu;
    bool ok = true;
    if (::ioctl(s, SIOCSIFMTU, &ifr) != 0) {
        error = systemError("tun: MTU " + std::to_string(mtu));
        ok = false;
    } else if (::ioctl(s, SIOCGIFFLAGS, &ifr) != 0) {
        error = systemError("tun: interface flags");
        ok = false;
    } else {
        // ifr_mtu and ifr_flags share a union, so the current flags are fetched after the MTU
        // call, and IFF_UP is added to them to keep the others.
        ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
        if (::ioctl(s, SIOCSIFFLAGS, &ifr) != 0) {
            error = systemError("tun: bringing " + name + " up");
            ok = false;
        }
    }
    ::close(s);
    return ok;
}

std::unique_ptr<TunDevice> TunDevice::open(const ForwarderConfig &config, std::string &error, std::string &note)
{
    // IFNAMSIZ counts the terminating zero, which leaves 15 characters for the name.
    if (config.name.empty() || config.name.size() >= IFNAMSIZ) {
        error = "tun: bad interface name \"" + config.name + "\"";
        return nullptr;
    }
    // Never another program's interface: attaching to someone else's
    // persistent TUN would take over its traffic.
    if (::if_nametoindex(config.name.c_str()) != 0) {
        error = "tun: an interface named " + config.name + " already exists";
        return nullptr;
    }
    std::unique_ptr<TunDevice> dev(new TunDevice);
    dev->m_fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (dev->m_fd < 0) {
        error = systemError("tun: /dev/net/tun");
        return nullptr;
    }
    ifreq ifr {};
    std::strncpy(ifr.ifr_name, config.name.c_str(), IFNAMSIZ - 1);
    // IFF_NO_PI drops the kernel's own protocol prefix, so that a read starts directly with the
    // offload header.
    ifr.ifr_flags = IFF_TUN | IFF_NO_PI | IFF_VNET_HDR;
    if (::ioctl(dev->m_fd, TUNSETIFF, &ifr) != 0) {
        error = systemError("tun: making " + config.name);
        return nullptr;
    }
    int headerSize = sizeof(VnetHeader);
    if (::ioctl(dev->m_fd, TUNSETVNETHDRSZ, &headerSize) != 0) {
        error = systemError("tun: offload header");
        return nullptr;
    }
    // Large segments and partial checksums from the kernel; without them
    // every packet is a whole, checked one.
    dev->m_offloads = ::ioctl(dev->m_fd, TUNSETOFFLOAD, TUN_F_CSUM | TUN_F_TSO4 | TUN_F_TSO6) == 0;
    dev->m_index = static_cast<int>(::if_nametoindex(config.name.c_str()));
    dev->m_mtu = config.mtu;
    if (dev->m_index <= 0) {
        error = systemError("tun: " + config.name);
        return nullptr;
    }

    if (!addAddresses(dev->m_index, config.addresses, error, note))
        return nullptr;
    if (!setLink(config.name, config.mtu, error))
        return nullptr;
    return dev;
}

TunDevice::~TunDevice()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// One readv() takes one packet and puts its header aside: 1510 bytes read are returned as 1500. A
// read with nothing behind the header gives 0, the same as no packet waiting. The header's fields
// don't reach the caller.
ssize_t TunDevice::read(uint8_t *buffer, size_t capacity)
{
    VnetHeader header {};
    iovec parts[2] = {{&header, sizeof header}, {buffer, capacity}};
    for (;;) {
        const ssize_t n = ::readv(m_fd, parts, 2);
        if (n >= 0)
            return n > static_cast<ssize_t>(sizeof header) ? n - static_cast<ssize_t>(sizeof header) : 0;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN ? 0 : -1;
    }
}

// The pieces must make up exactly one packet, since the device takes each writev() as one.
bool TunDevice::write(const Offload &offload, const iovec *pieces, int count)
{
    VnetHeader header {};
    if (offload.partialChecksum) {
        header.flags = kNeedsChecksum;
        header.csum_start = offload.checksumStart;
        header.csum_offset = offload.checksumOffset;
    }
    // gso_size is the payload of each segment: 2920 bytes at 1460 count as two.
    if (offload.segmentation != 0) {
        header.gso_type = offload.segmentation;
        header.hdr_len = offload.headerLength;
        header.gso_size = offload.segmentSize;
    }
    iovec parts[64];
    // The header takes one of the 64 slots, so at most 63 pieces fit; more are refused before
    // anything is written.
    if (count + 1 > 64)
        return false;
    parts[0] = {&header, sizeof header};
    for (int i = 0; i < count; ++i)
        parts[i + 1] = pieces[i];
    for (;;) {
        if (::writev(m_fd, parts, count + 1) >= 0)
            return true;
        if (errno == EINTR)
            continue;
        // A full queue drops the packet; TCP sends it again.
        return false;
    }
}

} // namespace tavrine::tun
