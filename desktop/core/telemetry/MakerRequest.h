// How every request to the maker's web service is made: always from the
// network, never downgraded from https by a redirect, with the program's
// User-Agent and a transfer time-out, and with a bound on the body so a
// broken or hostile server can't fill the memory.
#pragma once

#include <QNetworkRequest>
#include <QString>
#include <QUrl>

class QNetworkReply;

namespace tavrine::MakerRequest {

// "Tavrine/" and the running version.
QString userAgent();

// A GET or POST request for url with the house rules applied.
QNetworkRequest make(const QUrl &url, int transferTimeoutMs);

// Whether url may carry anything of ours: https with a host.
bool secure(const QUrl &url);

// Aborts the reply once its body passes maxBytes; the reply then ends with
// OperationCanceledError, which tooLarge() tells apart.
void limitBody(QNetworkReply *reply, qint64 maxBytes);
bool tooLarge(const QNetworkReply *reply);

// Why the finished reply can't be used: its error text, "answer too
// large" for a body past the bound; empty when it can.
QString failure(const QNetworkReply *reply);

} // namespace tavrine::MakerRequest
