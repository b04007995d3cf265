// Stand-in for the telemetry until this build has its events and queue:
// nothing is counted, pinged or queued. Log uploads are real: they go to
// `endpoint` (empty, as in this build: telemetry is not configured, which
// is what the upload answers).
#pragma once

#include "settings/Settings.h"
#include "settings/SettingsKeys.h"
#include "telemetry/LogUpload.h"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QObject>
#include <QRandomGenerator>
#include <QString>
#include <QTimeZone>
#include <functional>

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

    Telemetry(Settings &settings, const QString &queuePath, std::function<ClientInfo()> clientInfo,
              QObject *parent = nullptr)
        : QObject(parent)
        , m_settings(settings)
        , m_queuePath(queuePath)
        , m_clientInfo(std::move(clientInfo))
    { }

    // The telemetry service's base URL in this build; none yet.
    static inline const QString Endpoint = QString();
    // Where log uploads go; tests point it at a loopback server.
    QString endpoint = Endpoint;

    // Whether this build sends telemetry records.
    static bool enabled() { return false; }
    static QString classify(const QString &) { return QStringLiteral("other"); }

    ClientInfo clientInfo() const { return m_clientInfo(); }
    void countError(const QString &) { }
    void pingIfDue(const QString &) { }
    void reportError(const QString &, const QString &, const QString &) { }
    void reportCrash(const QString &, const QString &, const QString &, bool) { }
    void sendLogs(const QString &text, const QString &note, SendDone done)
    {
        LogUpload::send(
            endpoint, text, note, [this] { return common(); }, LogUpload::httpPost(&m_net), std::move(done));
    }

private:
    // The fields every record carries; the install id is made on first use.
    QJsonObject common()
    {
        QString id = m_settings.text(SettingsKey::TelemetryId);
        if (id.isEmpty()) {
            for (int i = 0; i < 4; ++i)
                id += QStringLiteral("%1").arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
            m_settings.set(SettingsKey::TelemetryId, id);
        }
        const ClientInfo info = m_clientInfo();
        QJsonObject record {{QStringLiteral("id"), id},
                            {QStringLiteral("platform"), info.platform},
                            {QStringLiteral("version"), info.version},
                            {QStringLiteral("os"), info.os},
                            {QStringLiteral("arch"), info.arch},
                            {QStringLiteral("lang"), info.lang}};
        const QString tz = info.tz.isEmpty() ? QString::fromLatin1(QTimeZone::systemTimeZoneId()) : info.tz;
        if (!tz.isEmpty())
            record.insert(QStringLiteral("tz"), tz);
        if (!info.device.isEmpty())
            record.insert(QStringLiteral("device"), info.device);
        return record;
    }

    Settings &m_settings;
    QString m_queuePath;
    std::function<ClientInfo()> m_clientInfo;
    QNetworkAccessManager m_net;
};

} // namespace tavrine::standin
