// The strict base64 reader and the subscription-link unwrapper: whatever
// decodes must encode back to the same payload.
#include "importer/Base64Text.h"
#include "importer/SubscriptionParser.h"

#include <cstddef>
#include <cstdint>

using namespace tavrine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const auto decoded = decodeBase64(text); decoded && !decoded->isEmpty()) {
        // Decoding a text's own base64 must give it back.
        const QString again = QString::fromLatin1(decoded->toUtf8().toBase64());
        if (decodeBase64(again) != decoded)
            __builtin_trap();
    }
    (void)decodedSubscriptionLink(text);
    (void)SubscriptionParser::decodeTitle(text);
    return 0;
}
