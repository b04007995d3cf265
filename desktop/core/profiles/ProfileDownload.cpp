// Subscription downloads of the profile repository: the request, the reading
// of the reply and the small functions that shape what providers see.
#include "profiles/ProfileRepository.h"

#include "model/Version.h"
#include "importer/LeftOutLines.h"
#include "importer/ProviderHeaders.h"
#include "importer/SubscriptionParser.h"
#include "log/AppLog.h"
#include "profiles/SubscriptionErrors.h"
#include "util/ParallelChunks.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <malloc.h>

namespace tavrine {

namespace {

constexpr int MinTimeoutSeconds = 5;
constexpr int MaxTimeoutSeconds = 60;
constexpr int MaxRedirects = 5;
constexpr qint64 ErrorBodyBytes = 4096;
constexpr qint64 ReadBufferBytes = 1 << 20;
const QString NoSubscription = QStringLiteral("no subscription");

void logLine(const QString &text)
{
    AppLog::instance().add(AppLog::Subscription, false, text);
}

// A captive portal, a provider's login page or a wrong link answers with
// HTML: said so, rather than that the list held no supported server.
bool looksLikeWebPage(QStringView body)
{
    const QStringView head = body.trimmed().left(256);
    return head.startsWith(QLatin1String("<!doctype html"), Qt::CaseInsensitive)
        || head.startsWith(QLatin1String("<html"), Qt::CaseInsensitive)
        || (head.startsWith(u'<') && head.contains(QLatin1String("<html"), Qt::CaseInsensitive));
}

// A header's value that is sent even when it is empty: Qt drops a header
// whose value is a null byte array, as an unknown identity value gives.
QByteArray headerValue(const QString &text)
{
    QByteArray value = text.toUtf8();
    if (value.isNull())
        value = QByteArray("", 0);
    return value;
}

// The values of a response field in arrival order. Qt hands a field that
// came more than once only with its values joined, by ", " (Set-Cookie by a
// line feed), each value trimmed first; this is the one place that join can
// be undone. A single value that itself holds ", " cannot be told from two.
QStringList fieldValues(const QByteArray &name, const QByteArray &joined)
{
    const QString text = QString::fromUtf8(joined);
    if (name.compare("set-cookie", Qt::CaseInsensitive) == 0)
        return text.split(QLatin1Char('\n'));
    return text.split(QLatin1String(", "));
}

// The subscription's servers become `servers`: a server keeps the id of the
// old profile of the same name (the k-th of a name the k-th old one), the
// subscription's profiles move to the end, and the selection follows the name
// when its id is gone.
void replaceServers(StoredData &d, const QString &id, const QList<ImportedServer> &servers, const Subscription &updated)
{
    QHash<QString, QList<QString>> idsByName;
    bool selectionHere = false;
    QString selectedName;
    for (const Profile &p : std::as_const(d.profiles)) {
        if (p.subscriptionId != id)
            continue;
        idsByName[p.name].append(p.id);
        if (p.id == d.selectedProfileId) {
            selectionHere = true;
            selectedName = p.name;
        }
    }

    // Each new profile takes a fresh random id: a long list has them made on
    // every core.
    QList<Profile> fresh(servers.size());
    Profile *const out = fresh.data();
    forChunks(servers.size(), 1000, [&](qsizetype, qsizetype begin, qsizetype end) {
        for (qsizetype i = begin; i < end; ++i)
            out[i] = ProfileRepository::toProfile(servers.at(i), id);
    });
    for (Profile &p : fresh) {
        const auto old = idsByName.find(p.name);
        if (old != idsByName.end() && !old->isEmpty())
            p.id = old->takeFirst();
    }

    if (selectionHere) {
        const bool kept =
            std::any_of(fresh.cbegin(), fresh.cend(), [&](const Profile &p) { return p.id == d.selectedProfileId; });
        if (!kept) {
            const auto byName =
                std::find_if(fresh.cbegin(), fresh.cend(), [&](const Profile &p) { return p.name == selectedName; });
            d.selectedProfileId = byName != fresh.cend() ? byName->id : fresh.first().id;
        }
    } else if (d.selectedProfileId.isEmpty()) {
        d.selectedProfileId = fresh.first().id;
    }
    // A new list rather than an edit of the shared one, which would copy
    // every old server first only to drop this subscription's.
    QList<Profile> profiles;
    profiles.reserve(d.profiles.size() + fresh.size());
    for (const Profile &p : std::as_const(d.profiles)) {
        if (p.subscriptionId != id)
            profiles.append(p);
    }
    for (Profile &p : fresh)
        profiles.append(std::move(p));
    d.profiles = std::move(profiles);

    for (Subscription &s : d.subscriptions) {
        if (s.id == id)
            s = updated;
    }
}

} // namespace

ProfileRepository::FetchOptions ProfileRepository::fetchOptions(const Subscription &sub) const
{
    const SubscriptionDefaults defs = currentDefaults();
    FetchOptions o;
    o.sendHwid = sub.hwidRequired || sub.sendHwid.value_or(defs.sendHwid);
    o.hwidInCookie = sub.hwidInCookie;
    o.allowInsecure = sub.allowInsecure;
    o.timeoutSeconds = sub.requestTimeoutSeconds.value_or(defs.timeoutSeconds);
    o.userAgent = sub.userAgent;
    const DeviceIdentity own {sub.deviceHwid, sub.deviceOs, sub.deviceOsVersion, sub.deviceModel};
    const DeviceIdentity device = m_identity.overriddenBy(defs.device).overriddenBy(own);
    o.hwid = device.hwid;
    o.deviceOs = device.os;
    o.osVersion = device.osVersion;
    o.deviceModel = device.model;
    return o;
}

void ProfileRepository::refresh(const QString &id, const Done &done, bool afterMove)
{
    const Subscription *stored = subscription(id);
    if (!stored) {
        if (done)
            done(NoSubscription);
        return;
    }
    // Two downloads of one subscription would race to replace its servers;
    // a second caller waits for the running one instead.
    if (m_refreshing.contains(id)) {
        m_waiting[id].append(done);
        return;
    }
    const Subscription sub = *stored;
    const FetchOptions options = fetchOptions(sub);
    m_refreshing.insert(id);
    m_waiting[id] = {done};
    emit refreshingChanged();

    auto finish = [this, id, afterMove, startUrl = sub.url](const QString &error) {
        finishRefresh(id, error, afterMove, startUrl);
    };
    // The body goes to the worker as the bytes that came: turning megabytes
    // into text is work for it, not for this thread.
    auto store = [this, id, finish](const QByteArray &body, const Headers &headers, const QString &error) {
        if (!error.isEmpty())
            finish(error);
        else
            applyBody(id, body, QString(), headers, finish);
    };
    fetchBody(sub.url, options,
              [this, sub, options, store](const QByteArray &body, const Headers &headers, const QString &error) {
        if (!error.isEmpty() && !sub.fallbackUrl.trimmed().isEmpty() && sub.fallbackUrl != sub.url) {
            fetchBody(sub.fallbackUrl, options, store);
            return;
        }
        store(body, headers, error);
    });
}

void ProfileRepository::finishRefresh(const QString &id, const QString &error, bool afterMove, const QString &startUrl)
{
    m_refreshing.remove(id);
    const QList<Done> waiting = m_waiting.take(id);
    auto notify = [waiting](const QString &result) {
        for (const Done &done : waiting) {
            if (done)
                done(result);
        }
    };
    const Subscription *now = subscription(id);
    if (!error.isEmpty() || afterMove || !now || now->url == startUrl) {
        emit refreshingChanged();
        notify(error);
        return;
    }
    // The provider moved the subscription: one more download, at the new
    // address, and never a third.
    logLine(QStringLiteral("%1 moved to a new address: downloading it from there").arg(now->title()));
    refresh(id, notify, true);
}

// What a downloaded body holds, read away from the interface thread, and
// the stored data with its servers in place, saved there as well.
struct ProfileRepository::ReadDownload {
    QList<ImportedServer> servers;
    int dropped = 0;
    LeftOutLines::Count leftOut;
    bool webPage = false;
    SubscriptionMeta meta;
    Subscription updated;
    StoredData next;
    // The file's version that holds `next`, 0 when the worker didn't save it.
    quint64 savedAs = 0;
};

void ProfileRepository::applyDownload(const QString &id, const QString &body, const Headers &headers, const Done &done)
{
    applyBody(id, QByteArray(), body, headers, done);
}

void ProfileRepository::applyBody(const QString &id, const QByteArray &utf8, const QString &text,
                                  const Headers &headers, const Done &done)
{
    const Subscription *stored = subscription(id);
    if (!stored) {
        done(NoSubscription);
        return;
    }
    // A long list takes a while to read and to save: the window and the
    // control socket go on answering meanwhile. The data it builds on is
    // today's; should it change before the worker is back, the servers are
    // put in place again here.
    auto read = std::make_shared<ReadDownload>();
    read->next = m_data;
    const Subscription copy = *stored;
    const bool maySave = !(m_loadedDamaged && !m_keptDamaged);
    const quint64 revision = m_revision;
    QPointer<ProfileRepository> self(this);
    QThreadPool::globalInstance()->start([self, id, utf8 = QByteArray(utf8), text = QString(text), headers, done, read,
                                          copy, maySave, revision, saves = m_saves, base = m_savedAs]() mutable {
        const QString body = text.isNull() ? QString::fromUtf8(std::exchange(utf8, QByteArray())) : std::move(text);
        read->servers = SubscriptionParser::parse(body);
        read->leftOut = LeftOutLines::of(body, read->servers.size());
        read->webPage = read->servers.isEmpty() && looksLikeWebPage(body);
        if (!read->servers.isEmpty()) {
            read->dropped = dropDuplicates(read->servers);
            QMap<QString, QString> params = SubscriptionParser::bodyParams(body);
            for (auto it = headers.cbegin(); it != headers.cend(); ++it)
                params.insert(it.key().toLower(), it.value());
            read->meta = SubscriptionParser::parseMeta(params);
            read->meta.routingLinks = SubscriptionParser::routingLinks(body);
            read->updated = ProviderHeaders::apply(copy, read->meta, QDateTime::currentMSecsSinceEpoch());
            replaceServers(read->next, id, read->servers, read->updated);
            // Only over the file the copy came from: over an edit or another
            // update saved since, it would lose the edit or bring a deleted
            // subscription back until the interface thread puts the servers
            // in place again, and for good should the program end first. A
            // failure is left to that save to report.
            if (maySave && saves->isAt(base))
                read->savedAs =
                    saves->saveOver(base, QJsonDocument(read->next.toJson()).toJson(QJsonDocument::Compact));
        }
        QMetaObject::invokeMethod(
            self.data(),
            [self, id, read, done, revision] { self->storeDownload(id, *read, self->m_revision == revision, done); },
            Qt::QueuedConnection);
    });
}

void ProfileRepository::storeDownload(const QString &id, ReadDownload &read, bool current, const Done &done)
{
    const Subscription *stored = subscription(id);
    if (!stored) {
        // Deleted meanwhile, by an edit saved after the worker's save or
        // that kept it from saving.
        done(NoSubscription);
        return;
    }
    const Subscription copy = *stored;
    const QString leftOut = SubscriptionErrors::leftOut(read.leftOut);
    m_leftOut.insert(id, leftOut);
    if (read.servers.isEmpty()) {
        if (read.webPage)
            done(SubscriptionErrors::webPage());
        else if (leftOut.isEmpty())
            done(SubscriptionErrors::noServers());
        else
            done(SubscriptionErrors::noServers() + QStringLiteral(". ") + leftOut);
        return;
    }
    if (!leftOut.isEmpty())
        logLine(QStringLiteral("%1: %2").arg(copy.title(), leftOut));
    if (read.dropped > 0)
        logLine(QStringLiteral("%1: %2 duplicate servers left out").arg(copy.title()).arg(read.dropped));
    const SubscriptionMeta meta = std::move(read.meta);
    if (meta.expandNow)
        emit expandRequested(id);

    Subscription updated = read.updated;
    // What the update replaced is freed on a worker: a long list takes a
    // while to free, and nothing here points into it once the change has
    // been announced.
    struct Leftovers {
        StoredData data;
        QList<ImportedServer> servers;
    };
    auto leftovers = std::make_shared<Leftovers>();
    leftovers->servers = std::move(read.servers);
    if (read.savedAs != 0 && current) {
        m_savedAs = read.savedAs;
        leftovers->data = commit(std::move(read.next));
    } else {
        updated = ProviderHeaders::apply(copy, meta, QDateTime::currentMSecsSinceEpoch());
        const QString error = mutate([&](StoredData &d) { replaceServers(d, id, leftovers->servers, updated); });
        if (!error.isEmpty()) {
            done(error);
            return;
        }
    }
    read = {};
    if (providerApplied)
        providerApplied(updated, meta, copy.updatedAt == 0);
    done({});
    // The old list and the reading of the new one leave free heap behind
    // that the allocator keeps unless told otherwise.
    QThreadPool::globalInstance()->start([leftovers = std::move(leftovers)]() mutable {
        leftovers.reset();
        malloc_trim(0);
    });
}

QNetworkRequest ProfileRepository::subscriptionRequest(const QString &url, const FetchOptions &options)
{
    QNetworkRequest request {QUrl(url)};
    request.setTransferTimeout(std::clamp(options.timeoutSeconds, MinTimeoutSeconds, MaxTimeoutSeconds) * 1000);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(MaxRedirects);
    // The client's cookie jar would replace the hwid cookie with whatever the
    // provider set earlier and send cookies nobody asked for: the request
    // carries exactly the headers below.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    const QString agent = options.userAgent.trimmed().isEmpty() ? userAgent() : options.userAgent;
    request.setRawHeader("User-Agent", agent.toUtf8());
    request.setRawHeader("Accept", "*/*");
    if (options.sendHwid) {
        request.setRawHeader("x-hwid", headerValue(options.hwid));
        if (options.hwidInCookie)
            request.setRawHeader("Cookie", "hwid=" + options.hwid.toUtf8());
    }
    request.setRawHeader("x-device-os", headerValue(options.deviceOs));
    request.setRawHeader("x-ver-os", headerValue(options.osVersion));
    request.setRawHeader("x-device-model", headerValue(options.deviceModel));
    return request;
}

void ProfileRepository::fetch(const QString &url, const FetchOptions &options, const FetchCallback &callback)
{
    fetchBody(url, options, [callback](const QByteArray &body, const Headers &headers, const QString &error) {
        callback(QString::fromUtf8(body), headers, error);
    });
}

void ProfileRepository::fetchBody(const QString &url, const FetchOptions &options, const BodyCallback &callback)
{
    const QString bad = SubscriptionErrors::badUrl(url);
    if (!bad.isEmpty()) {
        QTimer::singleShot(0, this, [callback, bad] { callback({}, {}, bad); });
        return;
    }
    QNetworkRequest request = subscriptionRequest(url, options);
    if (transferTimeoutOverrideMs > 0)
        request.setTransferTimeout(transferTimeoutOverrideMs);
    // Each download has an HTTP client of its own, and its connections go
    // with it. A shared client keeps up to six connections to a server and
    // opens them ahead for queued requests: after a time-out the aborted
    // reply lets go of its own, but one opened ahead for a request that was
    // then dropped stays, half-way through a TLS handshake the server never
    // finishes, and later downloads from that server queue behind it.
    auto *network = new QNetworkAccessManager(this);
    QNetworkReply *reply = network->get(request);
    // The request's own time-out only notices silence, and after a redirect
    // the HTTP layer does not time the next TLS handshake at all: a server
    // that sends a byte now and then, or a port that never finishes a
    // handshake, would keep the download going for good. The same time
    // bounds the whole download, redirects and handshakes included.
    auto timedOut = std::make_shared<bool>(false);
    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    deadline->setTimerType(Qt::PreciseTimer); // never before its time
    connect(deadline, &QTimer::timeout, reply, [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    });
    deadline->start(request.transferTimeout());
    // Unbounded, the network thread hands a fast download over in more
    // pieces than one turn of the event loop should handle; bounded, it
    // waits for each piece to be taken.
    reply->setReadBufferSize(ReadBufferBytes);
    if (options.allowInsecure)
        connect(reply, &QNetworkReply::sslErrors, reply, [reply] { reply->ignoreSslErrors(); });
    auto tooLarge = std::make_shared<bool>(false);
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, tooLarge](qint64 received, qint64 total) {
        if (!*tooLarge && (received > MaxBodyBytes || total > MaxBodyBytes)) {
            *tooLarge = true;
            reply->abort();
        }
    });
    // A 2xx body is taken as it comes, so that no one turn of the event loop
    // has to gather megabytes at the end.
    auto body = std::make_shared<QByteArray>();
    connect(reply, &QNetworkReply::readyRead, reply, [reply, body, tooLarge] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (*tooLarge || status < 200 || status > 299)
            return;
        if (body->isEmpty()) {
            const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
            if (length > 0 && length <= MaxBodyBytes)
                body->reserve(length);
        }
        body->append(reply->readAll());
    });
    connect(reply, &QNetworkReply::finished, this, [this, network, reply, tooLarge, timedOut, body, callback] {
        // The client takes the reply with it.
        network->deleteLater();
        handleReply(reply, *tooLarge, *timedOut, std::move(*body), callback);
    });
}

void ProfileRepository::handleReply(QNetworkReply *reply, bool tooLarge, bool timedOut, QByteArray body,
                                    const BodyCallback &callback)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status > 0) {
        if (const auto skew = clockSkewSeconds(reply->rawHeader("Date"), QDateTime::currentMSecsSinceEpoch()))
            emit serverClock(*skew);
    }
    const bool success = status >= 200 && status <= 299;
    if (success && tooLarge) {
        callback({}, {}, SubscriptionErrors::tooLarge(MaxBodyBytes));
        return;
    }
    const bool hasError = reply->error() != QNetworkReply::NoError;
    // A 2xx reply cut short by a network error has a truncated body: taking
    // it would replace the servers with part of the list.
    if (!hasError || (status > 0 && !success && (status < 300 || status > 399))) {
        if (success) {
            Headers headers;
            for (const auto &[name, value] : reply->rawHeaderPairs()) {
                const QString key = QString::fromLatin1(name);
                const QString text = fieldValues(name, value).join(QLatin1Char(','));
                headers[key] = headers.contains(key) ? headers[key] + QLatin1Char(',') + text : text;
            }
            body += reply->readAll();
            callback(body, headers, {});
            return;
        }
        QMap<QByteArray, QByteArray> lowered;
        for (const auto &[name, value] : reply->rawHeaderPairs())
            lowered[name.toLower()] = value;
        callback({}, {}, SubscriptionErrors::forStatus(status, lowered, reply->read(ErrorBodyBytes)));
        return;
    }
    const int kind = timedOut ? QNetworkReply::TimeoutError : reply->error();
    callback({}, {}, SubscriptionErrors::forNetwork(kind, reply->errorString()));
}

QString ProfileRepository::hwidOf(const QString &machineId)
{
    return hwidOfMachineId(machineId);
}

QString ProfileRepository::userAgent()
{
    return QStringLiteral("Happ/") + HappCompatVersion + QStringLiteral(" Tavrine/") + QLatin1String(AppVersion);
}

std::optional<qint64> ProfileRepository::clockSkewSeconds(const QByteArray &date, qint64 nowMs)
{
    const QString text = QString::fromLatin1(date).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    // Read as UTC from the start: read as local time, a date that falls in a
    // local clock change would not exist and give no value.
    QDateTime time =
        QLocale::c().toDateTime(text + QLatin1String(" UTC"), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT' t"));
    if (!time.isValid())
        time = QDateTime::fromString(text, Qt::RFC2822Date);
    if (!time.isValid())
        return std::nullopt;
    return nowMs / 1000 - time.toSecsSinceEpoch();
}

} // namespace tavrine
