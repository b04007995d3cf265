// The one-sentence explanations of failed subscription downloads, imports
// and saves of the server list, in the language the program shows. They hold
// no state; the language is read at each call.
#pragma once

#include "importer/LeftOutLines.h"

#include <QByteArray>
#include <QMap>
#include <QString>

namespace tavrine {

namespace SubscriptionErrors {

// Empty when the URL can be downloaded, else the invalid-link text.
QString badUrl(const QString &url);
// kind is a QNetworkReply::NetworkError; errorString the HTTP layer's text.
QString forNetwork(int kind, const QString &errorString);
// headers: lower-cased names; body: the start of the reply body.
QString forStatus(int status, const QMap<QByteArray, QByteArray> &headers, const QByteArray &body);
// A short reason phrase for an HTTP status.
QString statusName(int status);
// The subscription gave no server the program can use.
QString noServers();
// What of a body gave no server, as one sentence; empty when nothing was.
QString leftOut(const LeftOutLines::Count &count);
// The reply was a web page, not a list of servers.
QString webPage();
// The reply body was larger than the program accepts.
QString tooLarge(qint64 maxBytes);

} // namespace SubscriptionErrors

namespace ImportErrors {

QString emptyClipboard();
// Why a text gave no server, judged by what it looks like.
QString reason(const QString &text);
// A kind of server or file the program has no client for, named.
QString unsupported(const QString &kind);
// Every server found is stored already.
QString alreadyAdded();
// An edited server configuration that is not exactly one engine configuration.
QString notOneConfiguration();
// profiles.json could not be written; why is the file layer's text.
QString saveFailed(const QString &why);

} // namespace ImportErrors

} // namespace tavrine
