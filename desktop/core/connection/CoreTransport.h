// How request lines of the control protocol reach the core service and its
// replies come back. The core client speaks the protocol; a transport only
// carries lines: the system service's socket or a child core's pipes.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <functional>

namespace tavrine {

class CoreTransport : public QObject {
    Q_OBJECT

public:
    using Reply = std::function<void(const QJsonObject &result, const QString &error)>;

    using QObject::QObject;

    // Carries one request line (ended by a line feed, `id` inside it) and
    // hands its reply's result or error to `done`: exactly once, later, from
    // the event loop. `timeoutMs` bounds the whole request.
    virtual void send(qint64 id, const QString &method, const QByteArray &line, int timeoutMs, Reply done) = 0;
};

} // namespace tavrine
