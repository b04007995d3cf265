/*
 * Builds the requests to the maker's service and bounds their answers. limitBody() leaves a mark
 * on the reply it aborts, which tooLarge() and failure() read later, so that state lives and dies
 * with the reply.
 */
#include "telemetry/MakerRequest.h"

#include "model/Version.h"

#include <QNetworkReply>

namespace tavrine::MakerRequest {

namespace {
const char *const TooLargeProperty = "tavrineTooLarge";
}

QString userAgent()
{
    return QStringLiteral("Tavrine/") + QLatin1String(AppVersion);
}

QNetworkRequest make(const QUrl &url, int transferTimeoutMs)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent());
    request.setTransferTimeout(transferTimeoutMs);
    return request;
}

bool secure(const QUrl &url)
{
    // QUrl stores the scheme in lower case, so an address typed with "HTTPS" passes too.
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

void limitBody(QNetworkReply *reply, qint64 maxBytes)
{
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, maxBytes](qint64 received, qint64) {
        // received is the running total, not the size of the last piece. The mark is set before
        // abort(), because abort() emits finished() at once and handlers there ask tooLarge(); it
        // also stops a second abort.
        if (received > maxBytes && !reply->property(TooLargeProperty).toBool()) {
            reply->setProperty(TooLargeProperty, true);
            reply->abort();
        }
    });
}

bool tooLarge(const QNetworkReply *reply)
{
    return reply->property(TooLargeProperty).toBool();
}

QString failure(const QNetworkReply *reply)
{
    // The whole body may have arrived before the bound could abort it.
    if (tooLarge(reply))
        return QStringLiteral("answer too large");
    return reply->error() == QNetworkReply::NoError ? QString() : reply->errorString();
}

} // namespace tavrine::MakerRequest
