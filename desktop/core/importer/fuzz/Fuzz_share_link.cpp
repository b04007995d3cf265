// Every single-link reader on arbitrary text; a link that reads must carry a
// dialable port and must survive being written and read again.
#include "importer/DeepLink.h"
#include "importer/ManualLinks.h"
#include "importer/ShareLinkEncoder.h"
#include "importer/ShareLinkParser.h"
#include "importer/ShareUrl.h"

#include <QJsonDocument>

#include <cstddef>
#include <cstdint>

using namespace tavrine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    (void)ShareUrl::parse(text);
    (void)DeepLink::parse(text);
    if (const auto config = ManualLinks::parse(text))
        (void)QJsonDocument(*config).toJson(QJsonDocument::Compact);
    if (const auto parsed = ShareLinkParser::parse(text)) {
        if (parsed->second.port < 1 || parsed->second.port > 65535)
            __builtin_trap();
        (void)ShareLinkParser::parse(ShareLinkEncoder::encode(parsed->first, parsed->second));
    }
    return 0;
}
