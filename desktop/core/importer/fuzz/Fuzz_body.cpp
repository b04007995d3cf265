// A whole subscription download: body servers, body parameters, metadata and
// the merge into a stored subscription. A stored engine configuration must
// read back as exactly itself, as the server editor saves it.
#include "importer/ProviderHeaders.h"
#include "importer/SubscriptionParser.h"

#include <cstddef>
#include <cstdint>

using namespace tavrine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString body = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto servers = SubscriptionParser::parse(body);
    for (const ImportedServer &server : servers) {
        if (server.outbound.has_value() == !server.engineJson.isEmpty())
            __builtin_trap();
        if (server.engineJson.isEmpty())
            continue;
        const auto again = SubscriptionParser::parse(server.engineJson);
        if (again.size() != 1 || again[0].engineJson != server.engineJson || again[0].address != server.address
            || again[0].port != server.port || again[0].transport != server.transport)
            __builtin_trap();
    }
    const SubscriptionMeta meta = SubscriptionParser::parseMeta(SubscriptionParser::bodyParams(body));
    Subscription subscription;
    subscription.url = QStringLiteral("https://sub.example/s?t=1");
    (void)ProviderHeaders::apply(subscription, meta, 0);
    (void)SubscriptionParser::routingLinks(body);
    return 0;
}
