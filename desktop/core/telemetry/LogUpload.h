// Sends the program's logs to the maker's telemetry service: the text is
// scrubbed of personal data, compressed and posted in numbered parts, and
// the service's support code for the last part is the answer the user
// gives to support. One answer per upload, a code or an error text.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <functional>

class QNetworkAccessManager;

namespace tavrine::LogUpload {

// One POST: the reply callback gets the HTTP status (0: no HTTP answer)
// and the reply body.
using Reply = std::function<void(int status, const QByteArray &body)>;
using Post = std::function<void(const QString &url, const QByteArray &body, Reply reply)>;
// The code on success, else an empty code and the error text.
using Done = std::function<void(const QString &code, const QString &error)>;

inline constexpr qsizetype MaxTextUnits = 1'000'000;
inline constexpr qsizetype MaxStreamBytes = 240'000;
inline constexpr qsizetype PartBytes = 6000;
inline constexpr qsizetype MaxNoteUnits = 2000;
// The service answers with a short JSON object; more is not read.
inline constexpr qsizetype MaxAnswerBytes = 64 * 1024;
inline const QString PartPath = QStringLiteral("/v1/logs/part");

// The text as it leaves: scrubbed whole, then its last MaxTextUnits units,
// then cut by quarters from the front until its compressed form fits.
// Scrubbing comes first so that no cut splits a secret into pieces the
// scrubber no longer recognises.
QString preparedText(const QString &text);
// The zlib stream (header, deflate data, Adler-32) of the UTF-8 text.
QByteArray compress(const QString &text);
// The part records' compact JSON, in order; `common` is called for each.
QList<QByteArray> parts(const QString &preparedText, const QString &note, const std::function<QJsonObject()> &common);

// Starts an upload to `endpoint` (a base URL); an empty endpoint answers
// at once that telemetry is not configured.
void send(const QString &endpoint, const QString &text, const QString &note, const std::function<QJsonObject()> &common,
          const Post &post, Done done);

// The default transport: a JSON POST over HTTP/1.1 through the manager,
// 30 s at most, closing its connection after the answer.
Post httpPost(QNetworkAccessManager *manager);

} // namespace tavrine::LogUpload
