// Stand-in for the telemetry until this build has an endpoint: nothing is
// sent or queued, and a log upload answers that telemetry is not configured,
// as a build without an endpoint does.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

namespace tavrine {
class Settings;
} // namespace tavrine

namespace tavrine::standin {

class Telemetry : public QObject {
    Q_OBJECT

public:
    struct ClientInfo {
        QString platform;
        QString version;
        QString os;
        QString arch;
        QString lang;
        QString device;
        QString tz;
    };
    using SendDone = std::function<void(const QString &code, const QString &error)>;

    Telemetry(Settings &, const QString &queuePath, std::function<ClientInfo()> clientInfo, QObject *parent = nullptr)
        : QObject(parent)
        , m_queuePath(queuePath)
        , m_clientInfo(std::move(clientInfo))
    { }

    // Whether this build has a telemetry endpoint.
    static bool enabled() { return false; }
    static QString classify(const QString &) { return QStringLiteral("other"); }

    ClientInfo clientInfo() const { return m_clientInfo(); }
    void countError(const QString &) { }
    void pingIfDue(const QString &) { }
    void reportError(const QString &, const QString &, const QString &) { }
    void reportCrash(const QString &, const QString &, const QString &, bool) { }
    void sendLogs(const QString &, const QString &, SendDone done)
    {
        QTimer::singleShot(0, this, [done = std::move(done)] {
            done(QString(), QStringLiteral("telemetry is not configured in this build"));
        });
    }

private:
    QString m_queuePath;
    std::function<ClientInfo()> m_clientInfo;
};

} // namespace tavrine::standin
