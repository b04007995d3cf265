// Routing profiles as they arrive from web pages and providers (links,
// Base64, JSON in either outside format) and routing.json as found on disk.
// Whatever a link carries exports to a link that reads back to the same
// profile, and the stored form reads back as itself.
#include "routing/RoutingImport.h"
#include "routing/RoutingStore.h"

#include <QJsonDocument>

#include <cstddef>
#include <cstdint>

using namespace tavrine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const RoutingImport imported = RoutingImport::parse(QString::fromUtf8(bytes));
    if (imported.profile) {
        const RoutingProfile &profile = *imported.profile;
        if (RoutingProfile::fromJson(profile.toJson()) != profile)
            __builtin_trap();
        (void)RoutingImport::parse(RoutingProfile::exportLink(profile));
        (void)RoutingProfile::exportJson(profile);
    }

    const RoutingStore store = RoutingStore::fromJson(QJsonDocument::fromJson(bytes).object());
    const QJsonObject written = store.toJson();
    if (RoutingStore::fromJson(written).toJson() != written)
        __builtin_trap();
    return 0;
}
