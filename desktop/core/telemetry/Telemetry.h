// The program's channel to the maker's telemetry service: the install id,
// the error kinds and their daily counters, the daily ping, error and crash
// events with their retry queue on disk, and the log upload. Nothing leaves
// the machine while the build has no telemetry address.
#pragma once

#include "telemetry/LogUpload.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <functional>

namespace tavrine {

class Settings;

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
    using SendDone = LogUpload::Done;

    // The build's telemetry address; empty: not configured.
    static const QString Endpoint;
    static bool enabled() { return !Endpoint.isEmpty(); }

    inline static constexpr int MaxQueue = 20;
    inline static constexpr int MaxKinds = 20;
    inline static constexpr qsizetype MessageUnits = 2000;
    inline static constexpr qsizetype StackUnits = 5000;
    inline static constexpr qsizetype LogUnits = 3000;

    Telemetry(Settings &settings, const QString &queuePath, std::function<ClientInfo()> clientInfo,
              QObject *parent = nullptr);

    // Copied from Endpoint; tests point it at a loopback server.
    QString endpoint;
    // One POST; tests may replace it.
    LogUpload::Post transport;
    // The current time; tests move it.
    std::function<QDateTime()> clock;

    QString installId();
    static QString classify(const QString &text);
    QJsonObject errorCounts() const;
    void countError(const QString &text);
    QJsonObject common(bool withDevice);
    ClientInfo clientInfo() const { return m_info(); }

    void reportError(const QString &message, const QString &log, const QString &code);
    void reportCrash(const QString &report, const QString &log, const QString &code, bool always);
    void pingIfDue(const QString &mode);
    void flush();
    void sendLogs(const QString &text, const QString &note, SendDone done);

    QList<QJsonObject> readQueue() const;
    // False when the file could not be written; the old one stays.
    bool writeQueue(const QList<QJsonObject> &entries) const;

private:
    void submit(const QString &kind, const QString &code, const QString &message, const QString &stack,
                const QString &log);
    void post(const QString &path, const QByteArray &body, LogUpload::Reply reply);
    void enqueue(const QString &path, const QByteArray &body);
    void sendQueued(QList<QJsonObject> entries, qsizetype index, QList<QJsonObject> keep);
    void storeCounts(const QJsonObject &counts);

    Settings &m_settings;
    QString m_queuePath;
    std::function<ClientInfo()> m_info;
    QNetworkAccessManager m_net;
    bool m_pinging = false;
    bool m_flushing = false;
    qsizetype m_queuedWhileFlushing = 0;
};

} // namespace tavrine
