#include "shell/SingleInstance.h"

#include "log/AppLog.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#include <pwd.h>
#include <unistd.h>

namespace tavrine {

namespace {

// The protocol tag, first line of every message.
const QByteArray Token = QByteArrayLiteral("hpyeqch-uengirzi-e4");
const char Accepted = 0x01;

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

QString socketFolder()
{
    const QString runtime = QStringLiteral("/run/user/%1").arg(getuid());
    if (QFileInfo(runtime).isDir() && !QFileInfo(runtime).isSymLink()
        && UserSocketServer::ownerOf(runtime) == qint64(getuid())) {
        return runtime;
    }
    const QString own = QDir::tempPath() + QStringLiteral("/tavrine-%1").arg(getuid());
    return UserSocketServer::ensurePrivateFolder(own) ? own : QString();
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
    const QString folder = socketFolder();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/tavrine-app-") + accountName();
}

bool SingleInstance::listen()
{
    const QString path = name();
    if (path.isEmpty()) {
        AppLog::instance().add(AppLog::Init, true, QStringLiteral("single instance: no private folder for the socket"));
        return false;
    }
    QLocalServer::removeServer(path);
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

    QByteArray message = Token + '\n';
    for (QString arg : args)
        message += arg.replace(QLatin1Char('\n'), QLatin1Char(' ')).toUtf8() + '\n';
    socket.write(message);
    socket.flush();
    if (!socket.waitForReadyRead(AnswerTimeoutMs))
        return false;
    const QByteArray answer = socket.read(1);
    return answer.size() == 1 && answer.at(0) == Accepted;
}

void SingleInstance::readMessage(QLocalSocket *socket)
{
    if (!socket->canReadLine())
        return;
    const QList<QByteArray> lines = socket->readAll().split('\n');
    if (lines.first() != Token) {
        socket->abort();
        return;
    }
    socket->write(QByteArray(1, Accepted));
    socket->flush();
    QList<QString> args;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (!lines[i].isEmpty())
            args << QString::fromUtf8(lines[i]);
    }
    emit received(args);
}

} // namespace tavrine
