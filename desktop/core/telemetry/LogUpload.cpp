/*
 * Turns a log text into JSON parts and posts them strictly one after another. send() prepares
 * every part before the first request; sendPart() then chains itself through the reply callbacks,
 * going on to the next part after a 2xx answer and trying the same one again after a passing
 * failure. The transport is handed in as a function, with httpPost() as the network one. Each
 * chain ends in one call of done, with the last part's code or an error text.
 */
#include "telemetry/LogUpload.h"

#include "log/Scrubber.h"
#include "telemetry/MakerRequest.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUuid>
#include <memory>

namespace tavrine::LogUpload {

namespace {

using Parts = std::shared_ptr<const QList<QByteArray>>;

// attempt counts the repeats of this part, so status 0, 3xx and 5xx get three posts in all: 503
// three times ends in "server answered 503". The callback copies what it captures because the
// reply may come long after this call has returned; the parts themselves are shared, not copied.
void sendPart(const QString &url, const Parts &parts, qsizetype index, int attempt, const Post &post, const Done &done)
{
    post(url, parts->at(index), [=](int status, const QByteArray &body) {
        // Has to stand before the 4xx branch, which would otherwise take 429 with its general
        // text.
        if (status == 429) {
            done(QString(), QStringLiteral("too many logs sent today"));
        } else if (status >= 400 && status <= 499) {
            done(QString(), QStringLiteral("server answered %1").arg(status));
        } else if (status >= 200 && status <= 299) {
            if (index + 1 < parts->size()) {
                // The count starts again at 0, so every part has its own three tries.
                sendPart(url, parts, index + 1, 0, post, done);
                return;
            }
            // Reached for the last part only; the bodies of earlier answers are not looked at. A
            // body that isn't a JSON object gives an empty code here.
            const QString code = QJsonDocument::fromJson(body).object().value(QStringLiteral("code")).toString();
            if (code.isEmpty())
                done(QString(), QStringLiteral("bad answer from the server"));
            else
                done(code, QString());
        } else if (attempt < 2) {
            sendPart(url, parts, index, attempt + 1, post, done);
        } else if (status != 0) {
            done(QString(), QStringLiteral("server answered %1").arg(status));
        } else {
            done(QString(), QStringLiteral("no connection to the server"));
        }
    });
}

} // namespace

QByteArray compress(const QString &text)
{
    // qCompress puts the length in front of the zlib stream; the service
    // takes the bare stream.
    return qCompress(text.toUtf8(), -1).mid(4);
}

QString preparedText(const QString &text)
{
    QString kept = scrub(text).right(MaxTextUnits);
    // Each round drops the oldest quarter, for example 1,000,000 units, then 750,000, then
    // 562,500, so the newest lines survive.
    while (compress(kept).size() > MaxStreamBytes)
        kept = kept.right(3 * kept.size() / 4);
    return kept;
}

QList<QByteArray> parts(const QString &preparedText, const QString &note, const std::function<QJsonObject()> &common)
{
    const QByteArray stream = compress(preparedText);
    // One id for all records of this call ties the parts together.
    const QString upload = QUuid::createUuid().toString(QUuid::Id128);
    // Rounds up: 6000 bytes make one part, 6001 make two, and an empty stream makes none.
    const qsizetype total = (stream.size() + PartBytes - 1) / PartBytes;
    const QString trimmedNote = note.trimmed();
    QList<QByteArray> out;
    for (qsizetype n = 0; n < total; ++n) {
        QJsonObject record = common();
        record.insert(QStringLiteral("upload"), upload);
        record.insert(QStringLiteral("n"), n);
        record.insert(QStringLiteral("total"), total);
        record.insert(QStringLiteral("data"), QString::fromLatin1(stream.mid(n * PartBytes, PartBytes).toBase64()));
        if (n == 0 && !trimmedNote.isEmpty())
            record.insert(QStringLiteral("note"), scrub(trimmedNote.left(MaxNoteUnits)));
        // QJsonObject keeps its keys sorted, as the service expects.
        out << QJsonDocument(record).toJson(QJsonDocument::Compact);
    }
    return out;
}

void send(const QString &endpoint, const QString &text, const QString &note, const std::function<QJsonObject()> &common,
          const Post &post, Done done)
{
    if (endpoint.isEmpty()) {
        done(QString(), QStringLiteral("telemetry is not configured in this build"));
        return;
    }
    const Parts prepared = std::make_shared<const QList<QByteArray>>(parts(preparedText(text), note, common));
    // sendPart() reads the part at index 0 without asking, so an empty list has to end here.
    if (prepared->isEmpty()) {
        done(QString(), QStringLiteral("bad answer from the server"));
        return;
    }
    // PartPath brings its own leading slash; without this loop a base ending in "/" would give
    // "//v1".
    QString base = endpoint;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    sendPart(base + PartPath, prepared, 0, 0, post, std::move(done));
}

Post httpPost(QNetworkAccessManager *manager)
{
    // Becomes null when the manager is destroyed, so a transport that outlives it answers with
    // status 0 instead of using a dead pointer.
    QPointer<QNetworkAccessManager> net(manager);
    return [net](const QString &url, const QByteArray &body, Reply reply) {
        // Nothing of ours travels in the clear.
        if (!net || !MakerRequest::secure(QUrl(url))) {
            reply(0, {});
            return;
        }
        QNetworkRequest request = MakerRequest::make(QUrl(url), 30000);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        request.setRawHeader("Connection", "close");
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        QNetworkReply *answer = net->post(request, body);
        MakerRequest::limitBody(answer, MaxAnswerBytes);
        QObject::connect(answer, &QNetworkReply::finished, answer, [answer, reply] {
            answer->deleteLater();
            // A cut answer counts as none.
            if (MakerRequest::tooLarge(answer))
                reply(0, {});
            else
                reply(answer->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), answer->readAll());
        });
    };
}

} // namespace tavrine::LogUpload
