// Bytes carried by the tunnel per calendar day, kept in traffic.json.
#pragma once

#include <QDate>
#include <QMap>
#include <QObject>
#include <QString>

namespace tavrine {

struct TrafficAmount {
    qint64 upload = 0;
    qint64 download = 0;

    bool operator==(const TrafficAmount &) const = default;
};

struct TrafficSummary {
    TrafficAmount today;
    TrafficAmount month;
    TrafficAmount total;
    QString firstDay; // the first day counted; empty when none

    bool operator==(const TrafficSummary &) const = default;
};

class TrafficStats : public QObject {
    Q_OBJECT

public:
    // Day keys are ISO 8601 dates, so key order is calendar order.
    using Days = QMap<QString, TrafficAmount>;

    // Loads `path`; a missing or broken file gives no days.
    explicit TrafficStats(const QString &path = defaultPath(), QObject *parent = nullptr);

    // traffic.json in the per-user data folder.
    static QString defaultPath();

    // Adds the bytes (negative counts as 0) to the day's entry.
    void add(qint64 up, qint64 down, const QDate &day);
    // Saves when there are unsaved changes. The changes stay marked unsaved
    // until a write succeeds, so a failed write is retried by the next
    // flush. True when nothing is left unsaved.
    bool flush();
    // Forgets every day and saves at once.
    void reset();

    static TrafficSummary summarize(const Days &days, const QDate &today);
    static QString dayKey(const QDate &day);

    const Days &days() const { return m_days; }
    bool isDirty() const { return m_dirty; }
    QString path() const { return m_path; }

signals:
    void changed();

private:
    void load();

    QString m_path;
    Days m_days;
    bool m_dirty = false;
};

} // namespace tavrine
