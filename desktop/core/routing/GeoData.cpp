/*
 * Geo files are read as protobuf wire data by a small cursor, without a protobuf library. One walk
 * over the entries serves both parsers: one gathers a lower-cased set, the other keeps spelling,
 * order and the reason for a failure. tagSet puts a process-wide cache, guarded by a mutex, in
 * front of the set parser, while readFile goes to the disk each time. encode writes the same
 * layout that the walk reads.
 */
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

    // Seven bits per byte, lowest group first, with the high bit set while more follow: C8 01
    // gives 0x48 + (1 << 7) = 200. Ten bytes are enough for 64 bits, so a longer run is refused.
    // After a failure the cursor stays where it stopped.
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
        // The count is compared with the bytes left, because adding an arbitrary 64-bit number to
        // the pointer first could overflow.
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

// The key includes the wire type, so a field 1 stored as a number does not match. The same key
// marks an entry in the file and the code inside an entry.
constexpr quint64 EntryKey = (1 << 3) | 2; // field 1, length-delimited

const QString ParseError = QStringLiteral("cannot parse invalid wire-format data");
const QString NoCodeError = QStringLiteral("an entry without a code");
const QString NoEntriesError = QStringLiteral("no entries");

// The first non-empty field-1 bytes of an entry; empty when it has none,
// nothing when the entry does not parse.
std::optional<QByteArrayView> entryCode(QByteArrayView entry)
{
    Wire w {reinterpret_cast<const uchar *>(entry.data()),
            reinterpret_cast<const uchar *>(entry.data()) + entry.size()};
    QByteArrayView code;
    while (w.p != w.end) {
        quint64 key = 0;
        QByteArrayView body;
        if (!w.field(key, body))
            return std::nullopt;
        // Once a code is found the loop still runs to the end, so an entry with a broken tail is
        // rejected as a whole. The view points into the file's bytes and must not outlive them.
        if (key == EntryKey && !body.isEmpty() && code.isEmpty())
            code = body;
    }
    return code;
}

// Walks the file's entries and hands each code to `take`; the error text
// when the bytes are not a geo file.
template <typename Take> QString walk(QByteArrayView data, Take take)
{
    Wire w {reinterpret_cast<const uchar *>(data.data()), reinterpret_cast<const uchar *>(data.data()) + data.size()};
    bool any = false;
    while (w.p != w.end) {
        quint64 key = 0;
        QByteArrayView body;
        if (!w.field(key, body))
            return ParseError;
        if (key != EntryKey)
            continue;
        const std::optional<QByteArrayView> code = entryCode(body);
        if (!code)
            return ParseError;
        if (code->isEmpty())
            return NoCodeError;
        // Codes are handed over before the rest of the file is checked. A caller must therefore
        // discard what it has gathered when an error comes back, as both parsers do.
        take(*code);
        any = true;
    }
    return any ? QString() : NoEntriesError;
}

struct Cached {
    qint64 size = -1;
    QDateTime modified;
    QSet<QString> tags;
};

// Guards `cache`. It is held for lookups and changes, not while a file is read or parsed.
QMutex cacheMutex;
QHash<QString, Cached> cache;

// Takes the lock itself. QMutex is not recursive, so calling this with the lock held would
// deadlock.
void drop(const QString &path)
{
    QMutexLocker lock(&cacheMutex);
    cache.remove(path);
}

} // namespace

std::optional<QSet<QString>> parseTags(QByteArrayView data)
{
    QSet<QString> tags;
    // Codes that differ only in letter case fall together into one tag.
    if (!walk(data, [&](QByteArrayView code) { tags.insert(QString::fromUtf8(code).toLower()); }).isEmpty())
        return std::nullopt;
    return tags;
}

std::optional<QStringList> parseCodes(QByteArrayView data, QString *error)
{
    QStringList codes;
    const QString problem = walk(data, [&](QByteArrayView code) { codes.append(QString::fromUtf8(code)); });
    if (!problem.isEmpty()) {
        if (error)
            *error = problem;
        return std::nullopt;
    }
    return codes;
}

std::optional<QStringList> readFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    const QByteArray data = file.readAll();
    // readAll() returns whatever it got before an error, so a partial read must be caught here and
    // not parsed as a complete file.
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    return parseCodes(data, error);
}

QByteArray encode(const QStringList &codes)
{
    const auto varint = [](QByteArray &out, quint64 v) {
        // The body runs at least once, so 0 still takes one byte. 300 becomes AC 02: the low seven
        // bits with the continuation bit, then the remaining 2.
        do {
            uchar b = v & 0x7F;
            v >>= 7;
            out.append(char(v ? b | 0x80 : b));
        } while (v);
    };
    QByteArray out;
    for (const QString &code : codes) {
        const QByteArray name = code.toUtf8();
        QByteArray entry;
        varint(entry, EntryKey);
        varint(entry, quint64(name.size()));
        entry += name;
        varint(out, EntryKey);
        // The entry is built first because its length goes in front of it. The code "cn" gives 0A
        // 04 0A 02 63 6E.
        varint(out, quint64(entry.size()));
        out += entry;
    }
    return out;
}

std::optional<QSet<QString>> tagSet(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile()) {
        drop(path);
        return std::nullopt;
    }
    // Taken before the read, so if the file changes meanwhile the result is stored under the older
    // stamp, and a new size or time causes a fresh read at the next call.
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
    // Covers a file that cannot be opened, is empty or does not parse. The entry from an earlier
    // version is removed too.
    if (!tags) {
        drop(path);
        return std::nullopt;
    }
    // Two threads that miss the cache together both parse the file, and the later insert replaces
    // the earlier one.
    QMutexLocker lock(&cacheMutex);
    cache.insert(path, Cached {size, modified, *tags});
    return tags;
}

} // namespace tavrine::GeoData
