// A child tavrine-core as a transport: started on the first request, fed
// request lines on its standard input, its replies read from its standard
// output and paired with the waiting requests by id. Its standard error is
// kept in logs/core-console.log, owner-only and scrubbed line by line.
#pragma once

#include "connection/CoreTransport.h"

#include <QByteArray>
#include <QHash>
#include <QString>

class QProcess;
class QTimer;

namespace tavrine {

class ChildTransport : public CoreTransport {
    Q_OBJECT

public:
    explicit ChildTransport(QObject *parent = nullptr);
    ~ChildTransport() override;

    QString exePath() const { return m_exePath; }
    void setExecutable(const QString &exe, const QString &dir);

    void send(qint64 id, const QString &method, const QByteArray &line, int timeoutMs, Reply done) override;
    // A child is starting or running.
    bool active() const;
    // Closes the child's input (it stops its engine and exits), kills it
    // after 3 s, and ends every waiting request with "core stopped".
    void shutdown();

signals:
    // The child ended on its own (not by shutdown()), with its engine.
    void exited(int exitCode);

private:
    struct Pending {
        Reply done;
        QTimer *timer = nullptr;
    };

    bool ensureStarted(QString &error);
    void readOutput();
    // Appends the complete lines of the child's standard error to the
    // console log; `all` also the incomplete last one.
    void readConsole(bool all);
    void processEnded(int exitCode);
    void finish(qint64 id, const QJsonObject &result, const QString &error);
    void failAllPending(const QString &error);

    QString m_exePath;
    QString m_workDir;
    QProcess *m_process = nullptr;
    QByteArray m_outputBuffer;
    QByteArray m_consoleBuffer;
    QHash<qint64, Pending> m_pending;
    // shutdown() is ending the waiting requests.
    bool m_stopping = false;
};

} // namespace tavrine
