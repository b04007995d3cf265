#include "shell/SingleInstance.h"

#include "log/AppLog.h"
#include "shell/UserRuntimeFolder.h"

#include <QLocalSocket>

#include <pwd.h>
#include <unistd.h>

namespace tavrine {

namespace {

// The protocol tag, first line of every message.
const QByteArray Token = QByteArrayLiteral("hpyeqch-uengirzi-e4");
const char Accepted = 0x01;
// A message ends with an empty line, so it is answered only once whole;
// empty arguments are never sent, since they would read as that end.
const QByteArray MessageEnd = QByteArrayLiteral("\n\n");
// Far above what a command line can carry (a few MiB at most).
constexpr qsizetype MaxMessageBytes = 16 * 1024 * 1024;

constexpr int ConnectTimeoutMs = 1000;
constexpr int AnswerTimeoutMs = 2000;

QString accountName()
{
    passwd entry {};
    passwd *found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name
        && *found->pw_name) {
        return QString::fromLocal8Bit(found->pw_name);
    }
    return QString::number(getuid());
}

QString socketIn(const QString &folder)
{
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/tavrine-app-") + accountName();
}

} // namespace

SingleInstance::SingleInstance(QObject *parent)
    : QObject(parent)
    , m_server(UserSocketServer::Limits {16, 1 << 20, 5000})
{
    connect(&m_server, &UserSocketServer::readyRead, this, &SingleInstance::readMessage);
    connect(&m_server, &UserSocketServer::dropped, this, [](const QString &reason) {
        AppLog::instance().add(AppLog::Init, true, QStringLiteral("single instance: ") + reason);
    });
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::name()
{
    return socketIn(UserRuntimeFolder::find());
}

bool SingleInstance::listen()
{
    const QString path = socketIn(UserRuntimeFolder::make());
    if (path.isEmpty()) {
        AppLog::instance().add(AppLog::Init, true, QStringLiteral("single instance: no private folder for the socket"));
        return false;
    }
    return m_server.listen(path);
}

bool SingleInstance::forwardToRunning(const QList<QString> &args)
{
    const QString path = name();
    if (path.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(path, QIODevice::ReadWrite);
    if (!socket.waitForConnected(ConnectTimeoutMs))
        return false;
    // The folder is the user's own, but the arguments may carry links with
    // secrets: they go to no other user's process, however it got there.
    if (UserSocketServer::peerUid(socket.socketDescriptor()) != qint64(getuid()))
        return false;

    QByteArray message = Token + '\n';
    for (QString arg : args) {
        if (!arg.isEmpty())
            message += arg.replace(QLatin1Char('\n'), QLatin1Char(' ')).toUtf8() + '\n';
    }
    message += '\n';
    socket.write(message);
    // A long message goes out as fast as the running instance reads it.
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(AnswerTimeoutMs))
            return false;
    }
    if (!socket.waitForReadyRead(AnswerTimeoutMs))
        return false;
    const QByteArray answer = socket.read(1);
    return answer.size() == 1 && answer.at(0) == Accepted;
}

void SingleInstance::readMessage(QLocalSocket *socket)
{
    if (!m_pending.contains(socket))
        connect(socket, &QObject::destroyed, this, [this, socket] { m_pending.remove(socket); });
    m_pending[socket] += socket->readAll();
    for (;;) {
        QByteArray &pending = m_pending[socket];
        const qsizetype tokenEnd = pending.indexOf('\n');
        if (tokenEnd >= 0 && pending.left(tokenEnd) != Token) {
            socket->abort();
            return;
        }
        const qsizetype end = tokenEnd < 0 ? -1 : pending.indexOf(MessageEnd, tokenEnd);
        if (end < 0) {
            if (pending.size() > MaxMessageBytes) {
                AppLog::instance().add(AppLog::Init, true,
                                       QStringLiteral("single instance: refused an over-long message"));
                socket->abort();
            }
            return;
        }
        const QList<QByteArray> lines = pending.left(end).split('\n');
        pending.remove(0, end + MessageEnd.size());
        const bool more = !pending.isEmpty();
        socket->write(QByteArray(1, Accepted));
        socket->flush();
        QList<QString> args;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            if (!lines[i].isEmpty())
                args << QString::fromUtf8(lines[i]);
        }
        emit received(args);
        if (!more)
            return;
    }
}

} // namespace tavrine
