// The typed form of the core service's "stats" reply.
#pragma once

#include <QHash>
#include <QJsonObject>
#include <QString>

namespace tavrine {

struct CoreStats {
    bool running = false;
    qint64 uplink = 0;
    qint64 downlink = 0;
    QHash<QString, qint64> outbounds;
    QString cpuReport;
    qint64 dnsAnswered = 0;
    qint64 dnsFailed = 0;
    qint64 memory = 0;

    // Missing members or members of another type read as the defaults.
    static CoreStats fromResult(const QJsonObject &result);
};

} // namespace tavrine
