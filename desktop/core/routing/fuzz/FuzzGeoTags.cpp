// Geo file bytes: the code readers stop on any input without reading past
// its end, and the codes read write back to a file that lists the same.
#include "routing/GeoData.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    (void)tavrine::GeoData::parseTags(bytes);
    if (const auto codes = tavrine::GeoData::parseCodes(bytes)) {
        if (tavrine::GeoData::parseCodes(tavrine::GeoData::encode(*codes)) != codes)
            __builtin_trap();
    }
    return 0;
}
