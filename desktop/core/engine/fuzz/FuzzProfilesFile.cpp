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
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const StoredData stored = StoredData::fromJson(QJsonDocument::fromJson(bytes).object());
    const QJsonObject written = stored.toJson();
    if (StoredData::fromJson(written).toJson() != written)
        __builtin_trap();
    // The same bytes also stand as one server's whole engine configuration:
    // nested in profiles.json as a string, a mutated configuration seldom
    // stays valid JSON, so the adaptation would hardly be reached.
    QList<Profile> profiles = stored.profiles;
    Profile whole;
    whole.id = QStringLiteral("whole");
    whole.engineJson = QString::fromUtf8(bytes);
    profiles.append(whole);
    // Each kind of local inbound rewrites the configuration in its own way.
    for (const int kind : {LocalInbound::EngineTun, LocalInbound::ProviderSocks, LocalInbound::ProxySocks}) {
        LocalInbound inbound;
        inbound.kind = kind;
        inbound.port = 10808;
        for (const Profile &profile : profiles)
            (void)EngineConfigBuilder::build(profile, inbound);
    }
    for (const Profile &profile : profiles) {
        (void)EngineConfigBuilder::editableJson(profile);
        (void)EngineConfigBuilder::serverOf(profile);
        (void)EngineConfigBuilder::isUdpServer(profile);
        (void)EngineConfigBuilder::balancerMembers(profile);
    }
    return 0;
}
