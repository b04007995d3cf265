// Who holds a local TCP port: the kernel's socket tables and the process
// folders under /proc, read directly so no outside tool or privilege is
// needed; plus ending such a process on request. Also the detector of
// programs that loop the tunnel's traffic back into it, which finds nothing
// on this platform.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace tavrine {

class PortOwner {
public:
    struct Owner {
        qint64 pid = 0; // 0: the socket exists but no readable process shows it
        QString name;
        QString path;
        QString parentName; // the parent process's name, found the same way
    };

    // A listen on 127.0.0.1 at the port fails because the address is in use.
    static bool busy(quint16 port);
    // The process listening on the port (on any address), none when no
    // listening socket has that port. procRoot is "/proc" outside tests.
    static std::optional<Owner> find(quint16 port, const QString &procRoot = QStringLiteral("/proc"));
    // Whether the process has a listening socket on the port open.
    static bool holds(quint16 port, qint64 pid, const QString &procRoot = QStringLiteral("/proc"));
    // The owner is a copy of this program's core program, or the engine
    // such a core runs as its child.
    static bool isOurCore(const Owner &owner);
    // SIGTERM, up to 3 s for the process to end, then SIGKILL. Empty when it
    // ended or was killed; otherwise why not, in the user's language.
    static QString kill(qint64 pid);
    // A system error number in the user's words.
    static QString errorText(int error);
};

namespace Interception {

struct Finding {
    QString product;
    QString file;
    QStringList ourFiles;
};

// Always none here: no known intercepting program exists on this platform.
std::optional<Finding> detect(const QStringList &names);

} // namespace Interception

} // namespace tavrine
