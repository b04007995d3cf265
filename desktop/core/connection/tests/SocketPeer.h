// A scripted stand-in for the system service on a real Unix socket in a
// temporary folder: each request line goes to a script that picks the answer.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QLocalServer>
#include <QTcpServer>
#include <QPointer>
#include <QLocalSocket>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QTemporaryDir>
#include <functional>

#include "QtPrinters.h"
#include "TestSupport.h"

namespace tavrine::test {

// The scripted stand-in for tavrine-core, a Python program.
inline QString scriptedCore()
{
    return sourceDir() + QStringLiteral("/desktop/core/connection/tests/scripted_core.py");
}

struct PeerAnswer {
    QList<QByteArray> pieces; // written one by one, 20 ms apart
    bool close = true; // close after the last piece; false leaves it open
    static PeerAnswer result(const QJsonObject &result, qint64 id);
    static PeerAnswer error(const QString &error, qint64 id);
    static PeerAnswer silence() { return {{}, false}; }
    static PeerAnswer hangUp() { return {{}, true}; }
};

class SocketPeer {
public:
    using Script = std::function<PeerAnswer(const QJsonObject &request)>;

    explicit SocketPeer(Script script);
    QString path() const { return m_dir.filePath(QStringLiteral("core.sock")); }
    void setScript(Script script) { m_script = std::move(script); }
    void stop() { m_server.close(); }
    // Listens again on the same path, as a restarted service does.
    bool resume() { return m_server.listen(path()); }

    int connections = 0;
    QList<QJsonObject> requests;
    QList<QPointer<QLocalSocket>> holds; // connections that asked to hold

    int openHolds() const;

private:
    QTemporaryDir m_dir;
    QLocalServer m_server;
    Script m_script;
};

// Runs the event loop until pred() or the time runs out.
bool waitUntil(const std::function<bool()> &pred, int ms = 5000);

} // namespace tavrine::test
