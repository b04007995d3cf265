// Subscription downloads of the profile repository: the request, the reading
// of the reply and the small functions that shape what providers see.
#include "profiles/ProfileRepository.h"

#include "profiles/SubscriptionErrors.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QLocale>
#include <QNetworkReply>
#include <QTimer>
#include <QTimeZone>

namespace tavrine {

namespace {

constexpr int MinTimeoutSeconds = 5;
constexpr int MaxTimeoutSeconds = 60;
constexpr int MaxRedirects = 5;
constexpr qint64 ErrorBodyBytes = 4096;

} // namespace

QNetworkRequest ProfileRepository::subscriptionRequest(const QString &url, const FetchOptions &options)
{
    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(std::clamp(options.timeoutSeconds, MinTimeoutSeconds, MaxTimeoutSeconds) * 1000);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(MaxRedirects);
    const QString agent = options.userAgent.trimmed().isEmpty() ? userAgent() : options.userAgent;
    request.setRawHeader("User-Agent", agent.toUtf8());
    request.setRawHeader("Accept", "*/*");
    if (options.sendHwid) {
        request.setRawHeader("x-hwid", options.hwid.toUtf8());
        if (options.hwidInCookie)
            request.setRawHeader("Cookie", "hwid=" + options.hwid.toUtf8());
    }
    request.setRawHeader("x-device-os", options.deviceOs.toUtf8());
    request.setRawHeader("x-ver-os", options.osVersion.toUtf8());
    request.setRawHeader("x-device-model", options.deviceModel.toUtf8());
    return request;
}

void ProfileRepository::fetch(const QString &url, const FetchOptions &options, const FetchCallback &callback)
{
    const QString bad = SubscriptionErrors::badUrl(url);
    if (!bad.isEmpty()) {
        QTimer::singleShot(0, this, [callback, bad] { callback({}, {}, bad); });
        return;
    }
    QNetworkReply *reply = m_network.get(subscriptionRequest(url, options));
    if (options.allowInsecure)
        connect(reply, &QNetworkReply::sslErrors, reply, [reply] { reply->ignoreSslErrors(); });
    auto tooLarge = std::make_shared<bool>(false);
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, tooLarge](qint64 received, qint64 total) {
        if (!*tooLarge && (received > MaxBodyBytes || total > MaxBodyBytes)) {
            *tooLarge = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, tooLarge, callback] {
        reply->deleteLater();
        handleReply(reply, *tooLarge, callback);
    });
}

void ProfileRepository::handleReply(QNetworkReply *reply, bool tooLarge, const FetchCallback &callback)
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
                const QString text = QString::fromUtf8(value);
                headers[key] = headers.contains(key) ? headers[key] + QLatin1Char(',') + text : text;
            }
            callback(QString::fromUtf8(reply->readAll()), headers, {});
            return;
        }
        QMap<QByteArray, QByteArray> lowered;
        for (const auto &[name, value] : reply->rawHeaderPairs())
            lowered[name.toLower()] = value;
        callback({}, {}, SubscriptionErrors::forStatus(status, lowered, reply->read(ErrorBodyBytes)));
        return;
    }
    callback({}, {}, SubscriptionErrors::forNetwork(reply->error(), reply->errorString()));
}

QString ProfileRepository::hwidOf(const QString &machineId)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(machineId.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

QString ProfileRepository::userAgent()
{
    return QStringLiteral("Happ/") + HappCompatVersion + QStringLiteral(" Tavrine/") + QStringLiteral(TAVRINE_VERSION);
}

std::optional<qint64> ProfileRepository::clockSkewSeconds(const QByteArray &date, qint64 nowMs)
{
    const QString text = QString::fromLatin1(date).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    QDateTime time = QLocale::c().toDateTime(text, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    if (time.isValid())
        time.setTimeZone(QTimeZone::utc());
    else
        time = QDateTime::fromString(text, Qt::RFC2822Date);
    if (!time.isValid())
        return std::nullopt;
    return nowMs / 1000 - time.toSecsSinceEpoch();
}

} // namespace tavrine
