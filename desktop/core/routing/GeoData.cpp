#include "routing/GeoData.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

namespace tavrine::GeoData {

namespace {

// A cursor over protobuf wire format; every read fails cleanly at the end.
struct Wire {
    const uchar *p;
    const uchar *end;

    bool varint(quint64 &value)
    {
        value = 0;
        for (int i = 0; i < 10; ++i) {
            if (p == end)
                return false;
            const uchar b = *p++;
            value |= quint64(b & 0x7F) << (7 * i);
            if (!(b & 0x80))
                return true;
        }
        return false;
    }

    bool skip(quint64 n)
    {
        if (n > quint64(end - p))
            return false;
        p += n;
        return true;
    }

    // Reads one field; for wire type 2 its bytes are returned in body.
    bool field(quint64 &key, QByteArrayView &body)
    {
        if (!varint(key))
            return false;
        quint64 len = 0;
        switch (key & 7) {
        case 0:
            return varint(len);
        case 1:
            return skip(8);
        case 5:
            return skip(4);
        case 2:
            if (!varint(len) || len > quint64(end - p))
                return false;
            body = QByteArrayView(p, qsizetype(len));
            p += len;
            return true;
        default:
            return false;
        }
    }
};

constexpr quint64 EntryKey = (1 << 3) | 2; // field 1, length-delimited

std::optional<QString> entryCode(QByteArrayView entry)
{
    Wire w {reinterpret_cast<const uchar *>(entry.data()),
            reinterpret_cast<const uchar *>(entry.data()) + entry.size()};
    std::optional<QString> code;
    while (w.p != w.end) {
        quint64 key = 0;
        QByteArrayView body;
        if (!w.field(key, body))
            return std::nullopt;
        if (key == EntryKey && !body.isEmpty() && !code)
            code = QString::fromUtf8(body).toLower();
    }
    return code;
}

struct Cached {
    qint64 size = -1;
    QDateTime modified;
    QSet<QString> tags;
};

QMutex cacheMutex;
QHash<QString, Cached> cache;

void drop(const QString &path)
{
    QMutexLocker lock(&cacheMutex);
    cache.remove(path);
}

} // namespace

std::optional<QSet<QString>> parseTags(QByteArrayView data)
{
    Wire w {reinterpret_cast<const uchar *>(data.data()), reinterpret_cast<const uchar *>(data.data()) + data.size()};
    QSet<QString> tags;
    bool any = false;
    while (w.p != w.end) {
        quint64 key = 0;
        QByteArrayView body;
        if (!w.field(key, body))
            return std::nullopt;
        if (key != EntryKey)
            continue;
        const std::optional<QString> code = entryCode(body);
        if (!code)
            return std::nullopt; // an entry without a code: not a geo file
        tags.insert(*code);
        any = true;
    }
    if (!any)
        return std::nullopt;
    return tags;
}

std::optional<QSet<QString>> tagSet(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile()) {
        drop(path);
        return std::nullopt;
    }
    const qint64 size = info.size();
    const QDateTime modified = info.lastModified();
    {
        QMutexLocker lock(&cacheMutex);
        const auto it = cache.constFind(path);
        if (it != cache.cend() && it->size == size && it->modified == modified)
            return it->tags;
    }

    // Read outside the lock: geo files run to tens of megabytes.
    QFile file(path);
    std::optional<QSet<QString>> tags;
    if (file.open(QIODevice::ReadOnly)) {
        // Read, not mapped: a file cut short while mapped would crash the
        // program instead of failing the read.
        if (size > 0)
            tags = parseTags(file.readAll());
    }
    if (!tags) {
        drop(path);
        return std::nullopt;
    }
    QMutexLocker lock(&cacheMutex);
    cache.insert(path, Cached {size, modified, *tags});
    return tags;
}

} // namespace tavrine::GeoData
