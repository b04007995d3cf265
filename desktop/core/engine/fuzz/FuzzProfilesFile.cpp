// profiles.json as found on disk: the stored records take any JSON, write
// back to text that reads as the same records, and every stored server's
// configuration goes through the builder (adaptation of whole engine
// configurations included) without fault.
#include "engine/EngineConfigBuilder.h"
#include "model/Models.h"

#include <QJsonDocument>

#include <cstddef>
#include <cstdint>

using namespace tavrine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QJsonObject root =
        QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size))).object();
    const StoredData stored = StoredData::fromJson(root);
    const QJsonObject written = stored.toJson();
    if (StoredData::fromJson(written).toJson() != written)
        __builtin_trap();
    LocalInbound inbound;
    for (const Subscription &subscription : stored.subscriptions) {
        for (const Profile &profile : subscription.profiles) {
            (void)EngineConfigBuilder::build(profile, inbound);
            (void)EngineConfigBuilder::editableJson(profile);
        }
    }
    return 0;
}
