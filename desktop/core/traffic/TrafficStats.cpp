#include "traffic/TrafficStats.h"

#include "model/AppPaths.h"
#include "util/AtomicFile.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariant>

#include <cmath>
#include <cstring>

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

// Reads the file exactly as this program writes it, several times faster
// than the general JSON parser on years of days. Anything else (spaces,
// escapes, other members, fractions, huge numbers) gives false and is left
// to the general, lenient reader.
bool readCanonical(const QByteArray &data, TrafficStats::Days &days)
{
    const char *p = data.constData();
    const char *end = p + data.size();
    while (end > p && (end[-1] == '\n' || end[-1] == ' ' || end[-1] == '\r' || end[-1] == '\t'))
        --end;
    const auto literal = [&](const char *text) {
        const size_t n = strlen(text);
        if (size_t(end - p) < n || memcmp(p, text, n) != 0)
            return false;
        p += n;
        return true;
    };
    const auto integer = [&](qint64 &out) {
        const bool negative = p < end && *p == '-';
        if (negative)
            ++p;
        const char *start = p;
        qint64 value = 0;
        while (p < end && *p >= '0' && *p <= '9' && p - start < 18)
            value = value * 10 + (*p++ - '0');
        if (p == start || (p < end && *p >= '0' && *p <= '9'))
            return false; // no digits, or too many to be sure of the range
        out = negative ? -value : value;
        return true;
    };

    if (!literal("{"))
        return false;
    if (literal("}"))
        return p == end;
    for (;;) {
        if (!literal("\""))
            return false;
        const char *keyStart = p;
        while (p < end && *p != '"') {
            const uchar c = uchar(*p);
            if (c < 0x20 || c >= 0x80 || c == '\\')
                return false;
            ++p;
        }
        if (p == end)
            return false;
        const QString key = QString::fromLatin1(keyStart, p - keyStart);
        ++p;
        TrafficAmount amount;
        if (!literal(":{\"download\":") || !integer(amount.download) || !literal(",\"upload\":")
            || !integer(amount.upload) || !literal("}"))
            return false;
        days.insert(days.cend(), key, amount);
        if (literal("}"))
            return p == end;
        if (!literal(","))
            return false;
    }
}

void appendJsonString(QByteArray &out, const QString &text)
{
    const auto appendByte = [&out](uchar c) {
        if (c == '"') {
            out += "\\\"";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20) {
            char escaped[8];
            qsnprintf(escaped, sizeof escaped, "\\u%04x", unsigned(c));
            out += escaped;
        } else {
            out += char(c);
        }
    };
    out += '"';
    // Day keys are ASCII; only other keys pay for a UTF-8 copy.
    bool ascii = true;
    for (const QChar ch : text)
        ascii = ascii && ch.unicode() < 0x80;
    if (ascii) {
        for (const QChar ch : text)
            appendByte(uchar(ch.unicode()));
    } else {
        for (const char c : text.toUtf8())
            appendByte(uchar(c));
    }
    out += '"';
}

// The compact JSON of all days, written directly: with years of days this
// is several times faster than building a QJsonObject first.
QByteArray toJsonText(const TrafficStats::Days &days)
{
    QByteArray out;
    out.reserve(days.size() * 60 + 2);
    out += '{';
    for (auto it = days.cbegin(); it != days.cend(); ++it) {
        if (it != days.cbegin())
            out += ',';
        appendJsonString(out, it.key());
        out += ":{\"download\":";
        out += QByteArray::number(it->download);
        out += ",\"upload\":";
        out += QByteArray::number(it->upload);
        out += '}';
    }
    out += '}';
    return out;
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
    removeStaleTemporaries(m_path);
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray data = file.readAll();
    if (readCanonical(data, m_days))
        return;
    m_days.clear();
    const QJsonObject json = QJsonDocument::fromJson(data).object();
    for (auto it = json.constBegin(); it != json.constEnd(); ++it) {
        const QJsonObject day = it.value().toObject();
        // The object's members come in key order: append at the end.
        m_days.insert(m_days.cend(), it.key(),
                      {count(day.value(QLatin1String("upload"))), count(day.value(QLatin1String("download")))});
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
    if (!saveFileAtomically(m_path, toJsonText(m_days)))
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
