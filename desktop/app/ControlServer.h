// The local control socket: another program of the same user (the Game Mode
// plugin, scripts) drives the desktop program with JSON requests, one per
// line, and gets one JSON line back for each, in order; a connection may
// stay silent for as long as it likes, and is closed by the program only
// when all places are taken and it has been silent the longest. It lives at
// tavrine-control.sock in the user's own runtime folder (UserRuntimeFolder:
// /run/user/<uid>, or a private folder of ours in /tmp); only the user's own
// processes are served, and requests go only to the user's own server.
#pragma once

#include "shell/UserSocketServer.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

class QLocalSocket;

namespace tavrine {

class AppController;

class ControlServer : public QObject {
    Q_OBJECT

public:
    ControlServer(AppController *controller, QObject *parent = nullptr);
    ~ControlServer() override;

    // Who is at the socket: nobody (no file, or nobody listens on it), an
    // instance that answers, or one that listens but does not answer in
    // time (all its connections taken, or busy).
    enum class Peer { Nobody, Answers, Silent };

    // Empty while the user has no runtime folder yet.
    static QString path();
    // Listens unless another instance is there already, answering or not.
    bool listen();
    // Sends one request and waits for its reply line (each wait up to
    // timeoutMs); true when a line came. serverPid, when given, gets the
    // listening process's id once connected.
    static bool ask(const QJsonObject &request, QJsonObject *reply, int timeoutMs, qint64 *serverPid = nullptr);
    // Asks "state": who is there.
    static Peer probe(int timeoutMs);

    QJsonObject handle(const QJsonObject &request);
    QJsonObject state() const;
    QJsonObject servers() const;
    QJsonObject perApp() const;
    QJsonObject logsStatus() const { return m_logsStatus; }

    UserSocketServer::Limits &limits() { return m_server.limits(); }

private:
    static Peer exchange(const QJsonObject &request, QJsonObject *reply, int timeoutMs, qint64 *serverPid);
    void readLines(QLocalSocket *socket);
    bool storedServer(const QString &id) const;
    QJsonObject setPerApp(const QJsonObject &request);
    QJsonObject sendLogs(const QJsonObject &request);
    QJsonObject crashReport(const QString &action);
    QJsonObject installUpdate();
    QJsonObject updateService();
    QJsonObject handover();
    QJsonObject setTelemetry(const QString &errors);

    AppController *m_controller;
    UserSocketServer m_server;
    QJsonObject m_logsStatus;
};

} // namespace tavrine
