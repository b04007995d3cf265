// Geo file bytes: the code reader stops on any input without reading past
// its end.
#include "routing/GeoData.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    (void)tavrine::GeoData::parseTags(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}
