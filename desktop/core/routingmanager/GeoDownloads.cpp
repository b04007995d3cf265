/*
 * Fetches geoip.dat and geosite.dat for a routing profile and keeps its list entry in step.
 * start() adds the entry and a Running record in m_running, whose timers drive poll(), the time
 * limit and, in test mode, writeStubs(). The core's answer, the stub writer and the limit all end
 * in finish(), which removes the record, so the first to arrive decides the result. A core request
 * that outlives its record stays in m_coreBusy, and serials tell its late answer from that of a
 * newer run.
 */
#include "routingmanager/GeoDownloads.h"

#include "connection/CoreClient.h"
#include "lang/Lang.h"
#include "routing/GeoData.h"
#include "util/AtomicFile.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>

namespace tavrine {

namespace {

const QString GeoipFile = QStringLiteral("geoip.dat");
const QString GeositeFile = QStringLiteral("geosite.dat");

// The core accepts only lower-case schemes; a URL the user typed as
// "HTTPS://..." is still a web address.
QString coreUrl(const QString &url)
{
    const QString trimmed = url.trimmed();
    for (const QLatin1String scheme : {QLatin1String("https://"), QLatin1String("http://")}) {
        if (trimmed.startsWith(scheme, Qt::CaseInsensitive))
            return scheme + trimmed.mid(scheme.size());
    }
    return trimmed;
}

// The core's error ("<file>: <cause>") in the user's language.
QString readableError(const QString &error)
{
    // Splits "geoip.dat: HTTP 404" into file and cause. A message of another shape, or with a
    // cause not handled below, is returned unchanged so that no detail is lost.
    static const QRegularExpression shape(QStringLiteral("^(geoip\\.dat|geosite\\.dat): (.*)$"));
    const QRegularExpressionMatch m = shape.match(error);
    if (!m.hasMatch())
        return error;
    const QString file = m.captured(1);
    const QString cause = m.captured(2);
    static const QRegularExpression http(QStringLiteral("^HTTP (\\d+)$"));
    if (const QRegularExpressionMatch h = http.match(cause); h.hasMatch())
        return t(QStringLiteral("%1: сервер ответил HTTP %2"), QStringLiteral("%1: the server answered HTTP %2"))
            .arg(file, h.captured(1));
    if (cause == QLatin1String("too large"))
        return t(QStringLiteral("%1 больше 64 МБ"), QStringLiteral("%1 is larger than 64 MB")).arg(file);
    if (cause == QLatin1String("empty"))
        return t(QStringLiteral("%1 пустой"), QStringLiteral("%1 is empty")).arg(file);
    if (cause == QLatin1String("not a geo file"))
        return t(QStringLiteral("%1 не является geo файлом"), QStringLiteral("%1 is not a geo file")).arg(file);
    if (cause == QLatin1String("only http(s) addresses"))
        return t(QStringLiteral("%1: ссылка должна начинаться с http:// или https://"),
                 QStringLiteral("%1: the link must begin with http:// or https://"))
            .arg(file);
    return error;
}

GeoFileState stateOf(const QString &path, qint64 now)
{
    return {now, QFileInfo(path).size()};
}

// -1 keeps a missing file apart from an empty one, which poll() counts as a started transfer.
qint64 sizeOf(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() ? info.size() : -1;
}

} // namespace

const QStringList GeoDownloads::StubGeoipCodes = {QStringLiteral("CN"), QStringLiteral("PRIVATE"), QStringLiteral("RU"),
                                                  QStringLiteral("TELEGRAM")};
const QStringList GeoDownloads::StubGeositeCodes = {QStringLiteral("CATEGORY-ADS-ALL"), QStringLiteral("CATEGORY-RU"),
                                                    QStringLiteral("GOOGLE"),           QStringLiteral("PRIVATE"),
                                                    QStringLiteral("RU-BLOCKED"),       QStringLiteral("TELEGRAM"),
                                                    QStringLiteral("YOUTUBE")};

struct GeoDownloads::Running {
    Request request;
    Finished finished;
    quint64 serial = 0;
    QTimer poll;
    QTimer limit;
    QTimer stub;
    bool deferred = false; // waits for an abandoned core request of the profile
    bool sawSitePart = false;
    bool sawIpPart = false;
};

bool GeoDownloads::validProfileId(const QString &id)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    return pattern.match(id).hasMatch();
}

GeoDownloads::GeoDownloads(CoreClient &core, QObject *parent)
    : QObject(parent)
    , m_core(core)
{ }

GeoDownloads::~GeoDownloads() = default;

bool GeoDownloads::start(const Request &request, Finished finished)
{
    const QString id = request.profileId;
    if (!validProfileId(id) || m_running.contains(id))
        return false;
    // A finished or failed entry of the profile gives way to the new one, so the list holds at
    // most one entry per profile.
    for (qsizetype i = 0; i < m_list.size(); ++i) {
        if (m_list.at(i).profileId == id) {
            m_list.removeAt(i);
            break;
        }
    }
    Download shown;
    shown.profileId = id;
    shown.ownerId = request.ownerId;
    shown.name = request.name;
    shown.state = QStringLiteral("downloading");
    shown.file = GeoipFile;
    m_list.prepend(shown);

    auto run = std::make_shared<Running>();
    run->request = request;
    run->finished = std::move(finished);
    run->serial = m_nextSerial++;
    m_serials.insert(id, run->serial);
    m_running.insert(id, run);

    run->poll.setInterval(progressIntervalMs);
    // The handlers capture the id, not the shared_ptr: a record referenced from its own timer
    // would never be freed.
    connect(&run->poll, &QTimer::timeout, this, [this, id] {
        if (const auto it = m_running.find(id); it != m_running.end())
            poll(**it);
    });
    run->poll.start();
    run->limit.setSingleShot(true);
    run->limit.setInterval(limitMs);
    // Time spent deferred counts towards the limit. The text names 3 minutes, the default limitMs
    // of 180000, so change both together.
    connect(&run->limit, &QTimer::timeout, this, [this, id] {
        finish(id,
               Result {t(QStringLiteral("загрузка не закончилась за 3 минуты"),
                         QStringLiteral("the download did not finish within 3 minutes")),
                       {},
                       {}});
    });
    run->limit.start();

    if (testMode) {
        run->stub.setSingleShot(true);
        run->stub.setInterval(stubDelayMs);
        connect(&run->stub, &QTimer::timeout, this, [this, id] { writeStubs(id); });
        run->stub.start();
    } else if (m_coreBusy.contains(id)) {
        // The callback of the earlier request, in sendToCore(), clears this flag and sends the new
        // one.
        run->deferred = true;
    } else {
        sendToCore(*run);
    }
    emit changed();
    return true;
}

void GeoDownloads::sendToCore(Running &run)
{
    const Request &r = run.request;
    const QString id = r.profileId;
    const quint64 serial = run.serial;
    // Stays set until the core answers, even if the run has ended, because the core may still be
    // writing into the folder.
    m_coreBusy.insert(id);
    QPointer<GeoDownloads> self(this);
    m_core.geo(id, coreUrl(r.geoipUrl), coreUrl(r.geositeUrl), userAgent(), r.dir, assetDir(), proxy(),
               [self, id, serial](const QString &, const QString &error) {
        if (!self)
            return;
        self->m_coreBusy.remove(id);
        const auto it = self->m_running.find(id);
        if (it == self->m_running.end())
            return;
        // This answer belongs to the abandoned request, so its result is dropped; it only shows
        // that the waiting run may go ahead.
        if ((*it)->deferred) {
            (*it)->deferred = false;
            self->sendToCore(**it);
            return;
        }
        // A test mode run does not wait for an older request, so that request's answer must not
        // end it.
        if ((*it)->serial != serial)
            return;
        const QString dir = (*it)->request.dir;
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        self->finish(id,
                     error.isEmpty() ? Result {QString(), stateOf(dir + u'/' + GeoipFile, now),
                                               stateOf(dir + u'/' + GeositeFile, now)}
                                     : Result {readableError(error), {}, {}});
    });
}

void GeoDownloads::writeStubs(const QString &profileId)
{
    const auto it = m_running.find(profileId);
    if (it == m_running.end())
        return;
    const QString dir = (*it)->request.dir;
    QString error;
    const bool ok = saveFileAtomically(dir + u'/' + GeoipFile, GeoData::encode(StubGeoipCodes), &error)
        && saveFileAtomically(dir + u'/' + GeositeFile, GeoData::encode(StubGeositeCodes), &error);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    finish(profileId,
           ok ? Result {QString(), stateOf(dir + u'/' + GeoipFile, now), stateOf(dir + u'/' + GeositeFile, now)}
              : Result {error, {}, {}});
}

// Estimates progress from file sizes: geoip.dat fills 0 to 49, geosite.dat 50 to 99. With 30 MB of
// an expected 40 MB, the first gives 30 * 50 / 40 = 37 and the second 87. The cap of 49 stops a
// file larger than last time from running past its half.
void GeoDownloads::poll(Running &run)
{
    Download *shown = entry(run.request.profileId);
    if (!shown)
        return;
    const QString dir = run.request.dir;
    const qint64 sitePart = sizeOf(dir + u'/' + GeositeFile + QStringLiteral(".part"));
    const qint64 ipPart = sizeOf(dir + u'/' + GeoipFile + QStringLiteral(".part"));
    run.sawSitePart = run.sawSitePart || sitePart >= 0;
    run.sawIpPart = run.sawIpPart || ipPart >= 0;
    int estimate = -1;
    // A geoip part that was seen and is now gone means that file is finished. The flags persist
    // between ticks because the sizes alone cannot tell "finished" from "not begun".
    if (run.sawSitePart || (run.sawIpPart && ipPart < 0)) {
        // geoip.dat is in: the second half of the bar belongs to geosite.dat.
        shown->file = GeositeFile;
        shown->done = qMax<qint64>(sitePart, 0);
        shown->total = run.request.lastGeosite.size;
        estimate = 50;
        if (shown->total > 0)
            estimate = 50 + int(qMin<qint64>(49, shown->done * 50 / shown->total));
    } else if (ipPart >= 0) {
        shown->file = GeoipFile;
        shown->done = ipPart;
        shown->total = run.request.lastGeoip.size;
        if (shown->total > 0)
            estimate = int(qMin<qint64>(49, shown->done * 50 / shown->total));
    }
    // The bar never moves back, and an estimate of -1 leaves the last value in place.
    shown->progress = qMax(shown->progress, estimate);
    emit changed();
}

void GeoDownloads::finish(const QString &profileId, const Result &result)
{
    const auto it = m_running.find(profileId);
    if (it == m_running.end())
        return;
    // The local copy keeps the timers and callback alive after the erase. The record has to leave
    // m_running before the callback runs, or a start() for the same profile from inside it would
    // be refused.
    const std::shared_ptr<Running> run = *it;
    m_running.erase(it);
    run->poll.stop();
    run->limit.stop();
    run->stub.stop();
    if (Download *shown = entry(profileId)) {
        shown->state = result.error.isEmpty() ? QStringLiteral("done") : QStringLiteral("error");
        shown->file = GeoipFile + QStringLiteral(", ") + GeositeFile;
        shown->progress = 100;
        shown->error = result.error;
    }
    // A failed entry gets no timer: it stays readable until dismiss(), forget() or a new start()
    // removes it.
    if (result.error.isEmpty()) {
        const quint64 serial = run->serial;
        QTimer::singleShot(lingerMs, this, [this, profileId, serial] { dropAfterLinger(profileId, serial); });
    }
    emit changed();
    if (run->finished)
        run->finished(result);
}

void GeoDownloads::dropAfterLinger(const QString &profileId, quint64 serial)
{
    // After a restart the stored serial is newer, and after forget() value() yields 0, which no
    // run has because serials begin at 1. Either way the old timer does nothing.
    if (m_serials.value(profileId) != serial || m_running.contains(profileId))
        return;
    dismiss(profileId);
}

bool GeoDownloads::running(const QString &profileId) const
{
    return m_running.contains(profileId);
}

int GeoDownloads::progress(const QString &profileId) const
{
    if (!m_running.contains(profileId))
        return 0;
    for (const Download &d : m_list) {
        if (d.profileId == profileId)
            return qMax(0, d.progress);
    }
    return 0;
}

QList<GeoDownloads::Download> GeoDownloads::list() const
{
    return m_list;
}

void GeoDownloads::dismiss(const QString &profileId)
{
    if (m_running.contains(profileId))
        return;
    for (qsizetype i = 0; i < m_list.size(); ++i) {
        if (m_list.at(i).profileId == profileId) {
            m_list.removeAt(i);
            emit changed();
            return;
        }
    }
}

void GeoDownloads::forget(const QString &profileId)
{
    // Has to precede dismiss(), which leaves running profiles alone. m_coreBusy is kept, so a new
    // download under the same id still waits for the old request.
    if (const auto it = m_running.find(profileId); it != m_running.end()) {
        (*it)->poll.stop();
        (*it)->limit.stop();
        (*it)->stub.stop();
        m_running.erase(it);
    }
    m_serials.remove(profileId);
    dismiss(profileId);
}

// The pointer leads into m_list and holds only until the list changes, so use it at once and do
// not store it.
GeoDownloads::Download *GeoDownloads::entry(const QString &profileId)
{
    for (Download &d : m_list) {
        if (d.profileId == profileId)
            return &d;
    }
    return nullptr;
}

} // namespace tavrine
