// Every single-link reader on arbitrary text. A link that reads must carry a
// dialable port, and writing what was read gives a link that reads back to
// exactly the same server and name (the parser's output is already in the
// form the encoder keeps). Addresses that no host name or IP literal holds
// ("/", "?", "#", "@", brackets inside) are the encoder's known losses.
#include "importer/DeepLink.h"
#include "importer/ManualLinks.h"
#include "importer/ShareLinkEncoder.h"
#include "importer/ShareLinkParser.h"
#include "importer/ShareUrl.h"

#include <QJsonDocument>

#include <algorithm>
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
        const QString &address = parsed->second.address;
        const bool plainAddress = parsed->second.protocol == Protocol::Vmess
            || std::none_of(address.cbegin(), address.cend(),
                            [](QChar c) { return QStringView(u"/?#@[]").contains(c); });
        const auto again = ShareLinkParser::parse(ShareLinkEncoder::encode(parsed->first, parsed->second));
        if (plainAddress && (!again || again->first != parsed->first || !(again->second == parsed->second)))
            __builtin_trap();
    }
    return 0;
}
