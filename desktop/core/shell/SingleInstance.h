// One interactive instance per user: the first instance listens on a
// per-user local socket, and a later start hands its arguments to it there
// and ends once they were taken: a message is acted on only when it has
// arrived whole (it ends with an empty line). The socket lies in the user's
// own runtime folder (UserRuntimeFolder) and admits only this user.
#pragma once

#include "shell/UserSocketServer.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class QLocalSocket;

namespace tavrine {

class SingleInstance : public QObject {
    Q_OBJECT

public:
    explicit SingleInstance(QObject *parent = nullptr);
    ~SingleInstance() override;

    // Takes the name over (a stale socket of a crashed instance goes) and
    // listens; false when the instance runs unreachable.
    bool listen();
    void close() { m_server.close(); }

    // The socket's path: "tavrine-app-" and the account name of the real
    // uid, in the user's runtime folder. Empty when there is none yet.
    static QString name();
    // Sends the arguments to the running instance; true when it took them.
    static bool forwardToRunning(const QList<QString> &args);

    UserSocketServer::Limits &limits() { return m_server.limits(); }

signals:
    void received(const QList<QString> &args);

private:
    void readMessage(QLocalSocket *socket);

    // What each connection sent of its message so far. Declared before the
    // server: its connections report their end here while it goes.
    QHash<QLocalSocket *, QByteArray> m_pending;
    UserSocketServer m_server;
};

} // namespace tavrine
