/*
 * Moves the calling process into mount and network namespaces of its own, one step after another,
 * and stops at the first step that fails without undoing the earlier ones. Root in a user
 * namespace comes first, because the unshare, the mounts and the interface change need its
 * privileges. Fresh tmpfs mounts then cover /tmp and /run/user, and a descriptor taken beforehand
 * brings the build folder back. A separate probe runs unshare in a child and leaves this process's
 * own namespaces alone.
 */
#include "Isolation.h"

#include "UserNamespace.h"

#include <QDir>
#include <QProcess>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tavrine::test {

namespace {

// Takes its text from errno, so no call that may change errno belongs between the failure and this
// one. It returns false so that a caller can report and leave in one statement.
bool fail(QString *why, const char *step)
{
    if (why)
        *why = QString::fromLatin1(step) + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(errno));
    return false;
}

bool loopbackUp()
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // A new network namespace starts with lo down. The flags are read first so that the OR adds to
    // them rather than replacing them.
    ifreq request {};
    strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    ok = ok && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    close(fd);
    return ok;
}

// The top folder under /tmp that holds this test program (a checkout built
// under /tmp), or empty: it must stay reachable under the private /tmp.
QByteArray folderToKeep()
{
    char path[PATH_MAX] {};
    if (!realpath("/proc/self/exe", path))
        return {};
    const QByteArray exe(path);
    if (!exe.startsWith("/tmp/"))
        return {};
    // Searching from 5 starts just past "/tmp/": "/tmp/build/tests/x" gives end 10 and
    // "/tmp/build", while "/tmp/x" has no further slash and gives nothing to keep.
    const qsizetype end = exe.indexOf('/', 5);
    return end < 0 ? QByteArray() : exe.left(end);
}

} // namespace

bool isolateSystemFolders(QString *why)
{
    std::string refused;
    if (!becomeNamespaceRoot(refused)) {
        if (why)
            *why = QString::fromStdString(refused);
        return false;
    }
    if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0)
        return fail(why, "unshare");
    // Where the machine's mounts are shared, the tmpfs mounts below would otherwise spread back to
    // it and cover its real /tmp.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return fail(why, "making mounts private");
    const QByteArray keep = folderToKeep();
    const int kept = keep.isEmpty() ? -1 : open(keep.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
        return fail(why, "mounting /tmp");
    if (kept >= 0) {
        // Bound back from the descriptor opened before /tmp was covered.
        const QByteArray from = "/proc/self/fd/" + QByteArray::number(kept);
        // The new tmpfs is empty, so the mount point has to be made before the bind. MS_REC brings
        // along mounts below the folder.
        const bool ok = mkdir(keep.constData(), 0755) == 0
            && mount(from.constData(), keep.constData(), nullptr, MS_BIND | MS_REC, nullptr) == 0;
        close(kept);
        if (!ok)
            return fail(why, "keeping the build folder under /tmp");
    }
    // Made where the machine lacks it (a fresh root's /run, a container's), as
    // the login manager makes it: left out, one test's runtime folder there
    // would be every other test's.
    if (QDir(QStringLiteral("/run")).exists()
        && ((mkdir("/run/user", 0755) != 0 && errno != EEXIST)
            || mount("tmpfs", "/run/user", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)) {
        return fail(why, "mounting /run/user");
    }
    if (!loopbackUp())
        return fail(why, "bringing loopback up");
    return true;
}

QString pidNamespaceProblem()
{
    // Being a static, it is filled by the first call, and later calls return that same answer, a
    // failure included.
    static const QString problem = [] {
        QProcess probe;
        // Merged so that what unshare prints on stderr is in the text read after a failure.
        probe.setProcessChannelMode(QProcess::MergedChannels);
        probe.start(QStringLiteral("/usr/bin/unshare"), {QStringLiteral("--pid"), QStringLiteral("--fork"),
                                                         QStringLiteral("--mount-proc"), QStringLiteral("/bin/true")});
        if (!probe.waitForStarted(5000))
            return QStringLiteral("/usr/bin/unshare: ") + probe.errorString();
        if (!probe.waitForFinished(10000))
            return QStringLiteral("unshare --pid did not end");
        if (probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
            return QStringLiteral("unshare --pid: ") + QString::fromLocal8Bit(probe.readAll()).trimmed();
        return QString();
    }();
    return problem;
}

} // namespace tavrine::test
