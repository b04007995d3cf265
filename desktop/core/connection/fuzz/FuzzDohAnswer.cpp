// A DNS-over-HTTPS answer body from the network: the reader takes any bytes
// and gives an IPv4 address or nothing.
#include "connection/ServerResolver.h"

#include <QHostAddress>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString address =
        tavrine::ServerResolver::parseAnswer(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (!address.isEmpty() && QHostAddress(address).protocol() != QAbstractSocket::IPv4Protocol)
        __builtin_trap();
    return 0;
}
