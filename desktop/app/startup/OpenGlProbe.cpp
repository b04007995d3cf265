/*
 * Tests OpenGL in a forked child and brings the answer back over a pipe as one block of text.
 * start() forks, a held child blocks until release() sends it a byte, and result() reads the pipe
 * to its end, reaps the child and caches the answer. whenAnswered() reaches the same result()
 * through a notifier, while cancel() kills a child whose answer is not wanted. A descriptor or pid
 * of -1 means there is none, and the methods decide by that what is left to do.
 */
#include "startup/OpenGlProbe.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QSocketNotifier>

#include <GL/gl.h>
#include <csignal>
#include <fcntl.h>
#include <link.h>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavrine {

namespace {

std::set<std::string> loadedFiles()
{
    std::set<std::string> files;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *out) {
            // Keeps only absolute paths, which passes over entries without a file path, such as
            // the main program's empty name.
            if (info->dlpi_name && info->dlpi_name[0] == '/')
                static_cast<std::set<std::string> *>(out)->insert(info->dlpi_name);
            // Zero tells dl_iterate_phdr to go on; any other value would end the walk early.
            return 0;
        },
        &files);
    return files;
}

OpenGlProbe::Result probeHere()
{
    // Taken before the context is created, so that the difference afterwards is what creating and
    // using it loaded.
    const std::set<std::string> before = loadedFiles();
    OpenGlProbe::Result result;
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (context.create() && context.makeCurrent(&surface)) {
        const auto *renderer = reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
        result.usable = true;
        result.renderer = renderer ? renderer : "";
        context.doneCurrent();
    }
    for (const std::string &file : loadedFiles())
        if (!before.count(file))
            result.libraries << QString::fromStdString(file);
    return result;
}

[[noreturn]] void probeAndExit(int argc, char **argv, int fd, int goFd)
{
    if (goFd >= 0) {
        char go = 0;
        ssize_t got;
        while ((got = read(goFd, &go, 1)) < 0 && errno == EINTR) { }
        // One byte is the go-ahead. A read of 0 means the other end was closed, by cancel() or by
        // the end of the parent, and the child leaves without testing.
        if (got != 1)
            _exit(0); // the program ended or no longer needs the answer
        setpriority(PRIO_PROCESS, 0, 19);
    }
    {
        QGuiApplication app(argc, argv);
        const QByteArray answer = OpenGlProbe::encode(probeHere());
        [[maybe_unused]] const ssize_t written = write(fd, answer.constData(), size_t(answer.size()));
    }
    // The parent's state must not be torn down a second time.
    _exit(0);
}

void closeFd(int &fd)
{
    if (fd >= 0)
        close(fd);
    // Marking it closed makes a second call harmless, so cancel() may follow release() or
    // result().
    fd = -1;
}

} // namespace

OpenGlProbe::OpenGlProbe() = default;

OpenGlProbe::~OpenGlProbe()
{
    cancel();
}

QByteArray OpenGlProbe::encode(const Result &result)
{
    // The first line is the flag directly followed by the renderer, then one path a line: a usable
    // "llvmpipe" with /usr/lib/libGL.so becomes "1llvmpipe", a newline and the path.
    QByteArray answer = (result.usable ? "1" : "0") + result.renderer;
    for (const QString &file : result.libraries)
        answer += '\n' + file.toUtf8();
    return answer;
}

OpenGlProbe::Result OpenGlProbe::decode(const QByteArray &answer)
{
    Result result;
    // Splitting empty input still gives one empty element, so takeFirst() is valid, and a child
    // that died without writing decodes as not usable.
    QList<QByteArray> lines = answer.split('\n');
    const QByteArray first = lines.takeFirst();
    result.usable = first.startsWith('1');
    result.renderer = first.mid(1);
    for (const QByteArray &line : lines)
        if (!line.isEmpty())
            result.libraries << QString::fromUtf8(line);
    return result;
}

void OpenGlProbe::start(int argc, char **argv, bool held)
{
    int pipeFds[2];
    int goFds[2] = {-1, -1};
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return;
    // The go-ahead travels on a socket so that telling a child that died
    // meanwhile raises no SIGPIPE here (see release()).
    if (held && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, goFds) != 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        // The child must drop its copy of the parent's end, or its own read would never see the
        // socket close.
        closeFd(goFds[1]);
        probeAndExit(argc, argv, pipeFds[1], goFds[0]);
    }
    // While the parent held this write end, result() would wait forever for the end of the pipe.
    close(pipeFds[1]);
    closeFd(goFds[0]);
    if (pid < 0) {
        close(pipeFds[0]);
        closeFd(goFds[1]);
        return;
    }
    m_pid = pid;
    m_fd = pipeFds[0];
    m_goFd = goFds[1];
}

void OpenGlProbe::release()
{
    if (m_goFd < 0)
        return;
    [[maybe_unused]] const ssize_t sent = send(m_goFd, "g", 1, MSG_NOSIGNAL);
    closeFd(m_goFd);
}

OpenGlProbe::Result OpenGlProbe::result()
{
    if (m_result)
        return *m_result;
    // A held child has to be let go first, otherwise the read below would wait for an answer that
    // never comes.
    release();
    m_notifier.reset();
    Result result;
    if (m_fd < 0 && m_pid < 0)
        result = probeHere();
    if (m_fd >= 0) {
        QByteArray answer;
        char buffer[4096];
        ssize_t got;
        while ((got = read(m_fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
            if (got > 0)
                answer.append(buffer, got);
        }
        result = decode(answer);
        closeFd(m_fd);
    }
    if (m_pid > 0) {
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    m_result = result;
    return result;
}

void OpenGlProbe::whenAnswered(std::function<void(const Result &)> done)
{
    if (m_fd < 0) {
        done(result());
        return;
    }
    // The child writes its whole answer and ends: once the pipe is
    // readable, reading to its end waits for no more than that.
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(),
                     [this, done = std::move(done)] {
        m_notifier->setEnabled(false);
        // This runs inside the notifier's own signal, and the connection owns this lambda with
        // `done`, so deletion is left to the event loop. Giving up ownership also keeps the reset
        // in result() from deleting it here.
        m_notifier.release()->deleteLater();
        done(result());
    });
}

void OpenGlProbe::cancel()
{
    m_notifier.reset();
    closeFd(m_goFd);
    closeFd(m_fd);
    if (m_pid > 0) {
        // Killing first keeps waitpid() short even in the middle of a test; the wait then leaves
        // no zombie behind.
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
}

bool OpenGlProbe::useSoftware(const Result &result, bool openGlChosen)
{
    const QByteArray &renderer = result.renderer;
    const bool cpu = renderer.contains("llvmpipe") || renderer.contains("softpipe") || renderer.contains("swrast");
    // Without a usable context the answer is software whatever was chosen. With "llvmpipe" and a
    // usable context it is software by default, but OpenGL when openGlChosen is true.
    return !result.usable || (cpu && !openGlChosen);
}

} // namespace tavrine
