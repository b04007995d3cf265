// The fragmentation, noise and multiplexing settings as records, read from
// and written to their groups of settings keys.
#pragma once

#include <QString>

namespace tavrine {

struct FragmentSettings {
    bool enabled = false;
    QString packets = QStringLiteral("tlshello");
    QString length = QStringLiteral("50-100");
    QString interval = QStringLiteral("10-20");
    QString maxSplit = QStringLiteral("100-200");
    bool noises = false;
    QString noiseType = QStringLiteral("rand");
    QString noisePacket = QStringLiteral("10-20");
    QString noiseRange = QStringLiteral("0-255");
    QString noiseDelay = QStringLiteral("10-16");

    bool operator==(const FragmentSettings &) const = default;
};

struct MuxSettings {
    bool enabled = false;
    int concurrency = 8;
    int xudp = 16;
    QString quic = QStringLiteral("reject");

    bool operator==(const MuxSettings &) const = default;
};

} // namespace tavrine
