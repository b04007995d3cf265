#include "traffic/TrafficStats.h"

#include "model/AppPaths.h"
#include "util/AtomicFile.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariant>

#include <cmath>

namespace tavrine {

namespace {

// A whole JSON number within the 64-bit range; anything else is 0.
qint64 count(const QJsonValue &value)
{
    if (!value.isDouble())
        return 0;
    const QVariant v = value.toVariant(); // integers keep every digit as qlonglong
    if (v.typeId() == QMetaType::LongLong)
        return v.toLongLong();
    const double d = value.toDouble();
    if (std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
        return 0;
    return qint64(d);
}

} // namespace

TrafficStats::TrafficStats(const QString &path, QObject *parent)
    : QObject(parent)
    , m_path(path)
{
    load();
}

QString TrafficStats::defaultPath()
{
    return AppPaths::dataDir() + QStringLiteral("/traffic.json");
}

void TrafficStats::load()
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
    for (auto it = json.constBegin(); it != json.constEnd(); ++it) {
        const QJsonObject day = it.value().toObject();
        m_days.insert(it.key(), {count(day.value(QLatin1String("upload"))),
                                 count(day.value(QLatin1String("download")))});
    }
}

QString TrafficStats::dayKey(const QDate &day)
{
    return day.toString(Qt::ISODate);
}

void TrafficStats::add(qint64 up, qint64 down, const QDate &day)
{
    if (up <= 0 && down <= 0)
        return;
    TrafficAmount &entry = m_days[dayKey(day)];
    entry.upload += qMax<qint64>(up, 0);
    entry.download += qMax<qint64>(down, 0);
    m_dirty = true;
    emit changed();
}

bool TrafficStats::flush()
{
    if (!m_dirty)
        return true;
    QJsonObject json;
    for (auto it = m_days.cbegin(); it != m_days.cend(); ++it) {
        json.insert(it.key(), QJsonObject{{QStringLiteral("download"), it->download},
                                          {QStringLiteral("upload"), it->upload}});
    }
    if (!saveJsonObject(m_path, json))
        return false;
    m_dirty = false;
    return true;
}

void TrafficStats::reset()
{
    m_days.clear();
    m_dirty = true;
    flush();
    emit changed();
}

TrafficSummary TrafficStats::summarize(const Days &days, const QDate &today)
{
    TrafficSummary s;
    const QString key = dayKey(today);
    s.today = days.value(key);
    const QString prefix = key.left(7);
    for (auto it = days.cbegin(); it != days.cend(); ++it) {
        if (it.key().startsWith(prefix)) {
            s.month.upload += it->upload;
            s.month.download += it->download;
        }
        s.total.upload += it->upload;
        s.total.download += it->download;
    }
    if (!days.isEmpty())
        s.firstDay = days.firstKey();
    return s;
}

} // namespace tavrine
