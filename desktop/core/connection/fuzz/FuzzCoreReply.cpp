// A reply line from tavrine-core (a root service another program could stand
// in for): reading it and the statistics in it takes any bytes.
#include "connection/CoreClient.h"
#include "connection/CoreReply.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto parsed = tavrine::corereply::parse(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    const QJsonObject result = parsed.object.value(QLatin1String("result")).toObject();
    const auto stats = tavrine::CoreStats::fromResult(result);
    (void)stats;
    (void)tavrine::corereply::integral(parsed.object.value(QLatin1String("id")), -1);
    return 0;
}
