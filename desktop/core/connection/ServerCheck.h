// Whether the server of a connection still carries traffic. Nothing else
// tells a dead server from an idle one for long (the tunnel's DNS verdict is
// taken once, early); this asks: an HTTP request to the delay test's URL
// through the engine's loopback inbound that leads to the server whatever
// the routing rules say, every intervalMs while the server answers and
// every retryMs after anything else. Any bytes back count as an answer; a
// connection the engine closes without any is a miss; a request that only
// timed out, or an inbound that refused it, counts for nothing. maxFailures
// misses in a row mean the server is gone, and unanswered() is emitted once
// for the run.
#pragma once

#include <QNetworkProxy>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

class QNetworkAccessManager;

namespace tavrine {

class ServerCheck : public QObject {
    Q_OBJECT

public:
    explicit ServerCheck(QObject *parent = nullptr);
    ~ServerCheck() override;

    // The first request goes out retryMs later.
    void start(const QNetworkProxy &proxy, const QUrl &url);
    void stop();
    bool running() const { return m_timer.isActive() || m_reply; }
    int failures() const { return m_failures; }

    int intervalMs = 30000;
    int retryMs = 5000;
    // Past the engine's own 16 s for dialling a server that never answers.
    int timeoutMs = 20000;
    int maxFailures = 3;

signals:
    // One request came back with an HTTP answer.
    void answered();
    void unanswered();

private:
    enum class Verdict { Answered, Failed, Unknown };
    static Verdict verdictOf(QNetworkReply *reply);
    void probe();
    void finish(QNetworkReply *reply);

    QNetworkAccessManager *m_network = nullptr;
    QPointer<QNetworkReply> m_reply;
    QTimer m_timer;
    QUrl m_url;
    int m_failures = 0;
    bool m_reported = false;
};

} // namespace tavrine
