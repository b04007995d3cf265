/*
 * Reports errors and crashes, counts errors for a ping sent once per UTC day, and hands log
 * uploads to LogUpload. An event goes from submit() through post() to the transport; if it isn't
 * delivered, enqueue() puts it in a file that flush() later sends one entry at a time. pingIfDue()
 * drives both the ping and the flush. The settings hold the install id, the day of the last ping
 * and the counts, while m_pinging and m_flushing keep a second ping or flush from starting before
 * the first one's replies are in.
 */
#include "telemetry/Telemetry.h"

#include "log/Scrubber.h"
#include "model/Endpoints.h"
#include "settings/Settings.h"
#include "settings/SettingsKeys.h"
#include "util/AtomicFile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTimeZone>

namespace tavrine {

namespace {

const QString EventPath = QStringLiteral("/v1/event");
const QString PingPath = QStringLiteral("/v1/ping");

// A refusal such as 400 counts as delivered, so that body is not sent again; 0 (no answer) and 500
// or above leave the event for a later flush.
bool delivered(int status)
{
    return status >= 200 && status <= 499;
}

QByteArray compact(const QJsonObject &object)
{
    // QJsonObject keeps its keys sorted, as the service expects.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

struct KindRule {
    const char *kind;
    QList<const char *> words;
};

} // namespace

const QString Telemetry::Endpoint = QString::fromUtf8(MakerTelemetryUrl);

Telemetry::Telemetry(Settings &settings, const QString &queuePath, std::function<ClientInfo()> clientInfo,
                     QObject *parent)
    : QObject(parent)
    , endpoint(Endpoint)
    , clock([] { return QDateTime::currentDateTimeUtc(); })
    , m_settings(settings)
    , m_queuePath(queuePath)
    , m_info(std::move(clientInfo))
{
    // The manager is a later member: it exists only now.
    transport = LogUpload::httpPost(&m_net);
}

// Made on the first call and kept in the settings from then on. Four 32-bit numbers, each padded
// to 8 hex digits (255 gives 000000ff), make a fixed 32 characters.
QString Telemetry::installId()
{
    QString id = m_settings.text(SettingsKey::TelemetryId);
    if (id.isEmpty()) {
        for (int i = 0; i < 4; ++i)
            id += QStringLiteral("%1").arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
        m_settings.set(SettingsKey::TelemetryId, id);
    }
    return id;
}

// Looks for plain substrings, and the first match wins, so the order decides: "TLS handshake
// timeout" is a "timeout", because that rule stands before "tls". Broad words such as "core" come
// last; moving them up would swallow the finer kinds.
QString Telemetry::classify(const QString &text)
{
    const QString lower = text.toLower();
    const auto any = [&lower](const QList<const char *> &words) {
        for (const char *word : words) {
            if (lower.contains(QLatin1String(word)))
                return true;
        }
        return false;
    };
    if (any({"core watchdog"}))
        return QStringLiteral("watchdog");
    if (any({"permission", "not permitted", "access is denied"}))
        return QStringLiteral("permission");
    // Needs the word "service" together with one of the states; either alone falls through to the
    // rules below.
    if (lower.contains(QLatin1String("service")) && any({"outdated", "not installed", "not running"}))
        return QStringLiteral("service");
    static const QList<KindRule> rules {
        {"tun", {"tun", "hev"}},
        {"timeout", {"timeout", "timed out", "deadline exceeded"}},
        {"dns", {"no such host", "resolve", "dns"}},
        {"refused", {"refused"}},
        {"reset", {"reset", "broken pipe", "eof"}},
        {"unreachable", {"unreachable", "no route", "network is down"}},
        {"tls", {"tls", "x509", "certificate", "reality", "handshake"}},
        {"config", {"config", "json", "invalid", "unknown", "failed to parse"}},
        {"core", {"core", "xray"}},
    };
    for (const KindRule &rule : rules) {
        if (any(rule.words))
            return QString::fromLatin1(rule.kind);
    }
    return QStringLiteral("other");
}

// Missing or unparsable text gives an empty object, so counting starts afresh.
QJsonObject Telemetry::errorCounts() const
{
    return QJsonDocument::fromJson(m_settings.text(SettingsKey::TelemetryErrorCounts).toUtf8()).object();
}

void Telemetry::storeCounts(const QJsonObject &counts)
{
    m_settings.set(SettingsKey::TelemetryErrorCounts,
                   counts.isEmpty() ? QString() : QString::fromUtf8(compact(counts)));
}

void Telemetry::countError(const QString &text)
{
    QJsonObject counts = errorCounts();
    const QString kind = classify(text);
    // With MaxKinds kinds stored, a new kind is dropped while the known ones go on counting.
    if (!counts.contains(kind) && counts.size() >= MaxKinds)
        return;
    counts.insert(kind, counts.value(kind).toInt() + 1);
    storeCounts(counts);
}

// The fields shared by events, pings and log parts. The first call also creates the install id.
// The time zone falls back to the system's and is left out if that is empty too.
QJsonObject Telemetry::common(bool withDevice)
{
    const ClientInfo info = m_info();
    QJsonObject record {{QStringLiteral("id"), installId()},
                        {QStringLiteral("platform"), info.platform},
                        {QStringLiteral("version"), info.version},
                        {QStringLiteral("os"), info.os},
                        {QStringLiteral("arch"), info.arch},
                        {QStringLiteral("lang"), info.lang}};
    const QString tz = info.tz.isEmpty() ? QString::fromLatin1(QTimeZone::systemTimeZoneId()) : info.tz;
    if (!tz.isEmpty())
        record.insert(QStringLiteral("tz"), tz);
    if (withDevice && !info.device.isEmpty())
        record.insert(QStringLiteral("device"), info.device);
    return record;
}

void Telemetry::post(const QString &path, const QByteArray &body, LogUpload::Reply reply)
{
    QString base = endpoint;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    transport(base + path, body, std::move(reply));
}

// Message and stack keep their beginning, the log its end, where the newest lines are. The body is
// built once, so what is queued after a failure is exactly what was posted.
void Telemetry::submit(const QString &kind, const QString &code, const QString &message, const QString &stack,
                       const QString &log)
{
    if (endpoint.isEmpty())
        return;
    QJsonObject record = common(true);
    record.insert(QStringLiteral("kind"), kind);
    record.insert(QStringLiteral("code"), code);
    // Scrubbed whole before the cut: a cut could leave half an identifier
    // that no pattern recognises any more.
    if (!message.isEmpty())
        record.insert(QStringLiteral("message"), scrub(message).left(MessageUnits));
    if (!stack.isEmpty())
        record.insert(QStringLiteral("stack"), scrub(stack).left(StackUnits));
    if (!log.isEmpty())
        record.insert(QStringLiteral("log"), scrub(log).right(LogUnits));
    const QByteArray body = compact(record);
    post(EventPath, body, [this, body](int status, const QByteArray &) {
        if (!delivered(status))
            enqueue(EventPath, body);
    });
}

void Telemetry::reportError(const QString &message, const QString &log, const QString &code)
{
    // Any other value, an unset one included, sends nothing.
    if (m_settings.text(SettingsKey::TelemetryErrors) != QLatin1String("ALWAYS"))
        return;
    submit(QStringLiteral("error"), code.isEmpty() ? classify(message) : code, message, QString(), log);
}

// The report travels in the stack field and the message stays empty; always skips the check of the
// user's setting.
void Telemetry::reportCrash(const QString &report, const QString &log, const QString &code, bool always)
{
    if (!always && m_settings.text(SettingsKey::TelemetryErrors) != QLatin1String("ALWAYS"))
        return;
    submit(QStringLiteral("crash"), code, QString(), report, log);
}

void Telemetry::pingIfDue(const QString &mode)
{
    if (endpoint.isEmpty())
        return;
    const QString today = clock().toUTC().date().toString(Qt::ISODate);
    // Pinged today or still waiting for the answer: only the queue gets its chance.
    if (m_pinging || m_settings.text(SettingsKey::TelemetryLastPing) == today) {
        flush();
        return;
    }
    m_pinging = true;
    // A copy of the counts as sent. Errors counted while the ping is on its way are not in it and
    // must survive the subtraction in the reply.
    const QJsonObject sent = errorCounts();
    QJsonObject record = common(false);
    record.insert(QStringLiteral("mode"), mode);
    if (!sent.isEmpty())
        record.insert(QStringLiteral("errors"), sent);
    post(PingPath, compact(record), [this, sent, today](int status, const QByteArray &) {
        // Cleared whatever the status; after a failure the day isn't stored, so the next call
        // tries again.
        m_pinging = false;
        if (status >= 200 && status <= 299) {
            m_settings.set(SettingsKey::TelemetryLastPing, today);
            QJsonObject counts = errorCounts();
            for (auto it = sent.begin(); it != sent.end(); ++it) {
                // With 3 sent and 5 counted by now, 2 stay for the next ping; with nothing left
                // the kind is removed, which makes room under MaxKinds.
                const int left = counts.value(it.key()).toInt() - it.value().toInt();
                if (left < 1)
                    counts.remove(it.key());
                else
                    counts.insert(it.key(), left);
            }
            storeCounts(counts);
        }
        flush();
    });
}

// A missing or broken file reads as an empty queue, and array elements that aren't objects are
// skipped.
QList<QJsonObject> Telemetry::readQueue() const
{
    QFile file(m_queuePath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QJsonObject> entries;
    for (const QJsonValue &value : QJsonDocument::fromJson(file.readAll()).array()) {
        if (value.isObject())
            entries << value.toObject();
    }
    return entries;
}

bool Telemetry::writeQueue(const QList<QJsonObject> &entries) const
{
    if (entries.isEmpty()) {
        QFile::remove(m_queuePath);
        return true;
    }
    QJsonArray array;
    for (const QJsonObject &entry : entries)
        array.append(entry);
    // The bodies hold scrubbed logs; owner-only, like every stored file.
    return saveFileAtomically(m_queuePath, QJsonDocument(array).toJson(QJsonDocument::Compact));
}

void Telemetry::enqueue(const QString &path, const QByteArray &body)
{
    QList<QJsonObject> entries = readQueue();
    entries.append({{QStringLiteral("path"), path}, {QStringLiteral("body"), QString::fromUtf8(body)}});
    while (entries.size() > MaxQueue)
        entries.removeFirst();
    // Counts only what really reached the file, since sendQueued() takes that many entries from
    // its end.
    if (writeQueue(entries) && m_flushing)
        ++m_queuedWhileFlushing;
}

void Telemetry::flush()
{
    if (endpoint.isEmpty() || m_flushing)
        return;
    const QList<QJsonObject> entries = readQueue();
    if (entries.isEmpty())
        return;
    // The file stays untouched by the flush until the last entry is answered, so a program that
    // ends halfway loses none of them; those already delivered are then sent again.
    m_flushing = true;
    sendQueued(entries, 0, {});
}

// Works through a copy of the queue, each reply starting the next entry, and gathers the
// undelivered ones in keep. The lists are passed by value because the callbacks outlive the call.
void Telemetry::sendQueued(QList<QJsonObject> entries, qsizetype index, QList<QJsonObject> keep)
{
    if (index == entries.size()) {
        // Events that failed meanwhile were appended to the file, and the
        // cap may have pushed some of this flush's entries out in front of
        // them: they are the file's last ones. Neither position nor content
        // tells them apart (an event has no time, so the same failure twice
        // gives the same body), the count does.
        const QList<QJsonObject> now = readQueue();
        // With 2 queued meanwhile and 5 in the file, this takes the entries from index 3. qMin
        // covers a count larger than the capped file, which would make the start negative.
        keep.append(now.mid(now.size() - qMin(m_queuedWhileFlushing, now.size())));
        m_queuedWhileFlushing = 0;
        while (keep.size() > MaxQueue)
            keep.removeFirst();
        writeQueue(keep);
        m_flushing = false;
        return;
    }
    const QJsonObject entry = entries.at(index);
    // The path is appended to the service's address: only our own path may
    // come back from the file.
    if (entry.value(QStringLiteral("path")).toString() != EventPath) {
        // The entry isn't added to keep, so it disappears when the file is rewritten.
        sendQueued(entries, index + 1, keep);
        return;
    }
    post(entry.value(QStringLiteral("path")).toString(), entry.value(QStringLiteral("body")).toString().toUtf8(),
         [this, entries, index, keep](int status, const QByteArray &) mutable {
             if (!delivered(status))
                 keep.append(entries.at(index));
             sendQueued(entries, index + 1, keep);
         });
}

// Uses the same transport but not the queue: a failed upload is reported through done and not
// stored for later.
void Telemetry::sendLogs(const QString &text, const QString &note, SendDone done)
{
    LogUpload::send(
        endpoint, text, note, [this] { return common(true); }, transport, std::move(done));
}

} // namespace tavrine
