#include "connection/ServerCheck.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace tavrine {

ServerCheck::ServerCheck(QObject *parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &ServerCheck::probe);
}

ServerCheck::~ServerCheck()
{
    stop();
}

void ServerCheck::start(const QNetworkProxy &proxy, const QUrl &url)
{
    stop();
    m_url = url;
    m_failures = 0;
    m_reported = false;
    m_network = new QNetworkAccessManager(this);
    m_network->setProxy(proxy);
    // The engine has only just started; the watchdog asks it first.
    m_timer.start(retryMs);
}

void ServerCheck::stop()
{
    m_timer.stop();
    if (m_reply) {
        // Its finished signal must not count for a check that is over.
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
    m_reply = nullptr;
    if (m_network)
        m_network->deleteLater();
    m_network = nullptr;
}

void ServerCheck::probe()
{
    if (!m_network)
        return;
    QNetworkRequest request(m_url);
    request.setTransferTimeout(timeoutMs);
    // A fresh connection each time: one kept from an earlier answer would
    // not go through the server again.
    request.setRawHeader("Connection", "close");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = m_network->get(request);
    m_reply = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finish(reply); });
}

ServerCheck::Verdict ServerCheck::verdictOf(QNetworkReply *reply)
{
    // Any status, an error page included, came back through the server; so
    // did the bytes of a TLS handshake that failed or of a reply that was
    // no HTTP.
    const QNetworkReply::NetworkError error = reply->error();
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() > 0
        || error == QNetworkReply::SslHandshakeFailedError || error >= QNetworkReply::ContentAccessDenied)
        return Verdict::Answered;
    switch (error) {
    // An engine that doesn't listen is the watchdog's to judge.
    case QNetworkReply::ProxyConnectionRefusedError:
    // A destination that takes its time says nothing about the server: the
    // engine ends a connection whose server can't be reached by itself.
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
        return Verdict::Unknown;
    default:
        return Verdict::Failed;
    }
}

void ServerCheck::finish(QNetworkReply *reply)
{
    reply->deleteLater();
    if (reply != m_reply)
        return;
    m_reply = nullptr;
    switch (verdictOf(reply)) {
    case Verdict::Unknown:
        m_timer.start(retryMs);
        return;
    case Verdict::Answered:
        m_failures = 0;
        emit answered();
        m_timer.start(intervalMs);
        return;
    case Verdict::Failed:
        break;
    }
    ++m_failures;
    if (m_failures >= maxFailures && !m_reported) {
        m_reported = true;
        emit unanswered();
        return;
    }
    m_timer.start(retryMs);
}

} // namespace tavrine
