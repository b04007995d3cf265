#include "startup/OpenGlProbe.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <GL/gl.h>
#include <fcntl.h>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace tavrine {

namespace {

// "1" and the renderer when a context can be made current, else "0".
QByteArray probeHere()
{
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!context.create() || !context.makeCurrent(&surface))
        return "0";
    const auto *renderer = reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
    context.doneCurrent();
    return "1" + QByteArray(renderer ? renderer : "");
}

[[noreturn]] void probeAndExit(int argc, char **argv, int fd)
{
    {
        QGuiApplication app(argc, argv);
        const QByteArray answer = probeHere();
        [[maybe_unused]] const ssize_t written = write(fd, answer.constData(), size_t(answer.size()));
    }
    // The parent's state must not be torn down a second time.
    _exit(0);
}

} // namespace

OpenGlProbe::~OpenGlProbe()
{
    cancel();
}

void OpenGlProbe::start(int argc, char **argv)
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return;
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        probeAndExit(argc, argv, pipeFds[1]);
    }
    close(pipeFds[1]);
    if (pid < 0) {
        close(pipeFds[0]);
        return;
    }
    m_pid = pid;
    m_fd = pipeFds[0];
}

OpenGlProbe::Result OpenGlProbe::result()
{
    if (m_result)
        return *m_result;
    Result result;
    if (m_fd < 0 && m_pid < 0) {
        const QByteArray answer = probeHere();
        result.usable = answer.startsWith('1');
        result.renderer = answer.mid(1);
    }
    if (m_fd >= 0) {
        QByteArray answer;
        char buffer[512];
        ssize_t got;
        while ((got = read(m_fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
            if (got > 0)
                answer.append(buffer, got);
        }
        result.usable = answer.startsWith('1');
        result.renderer = answer.mid(1);
        close(m_fd);
        m_fd = -1;
    }
    if (m_pid > 0) {
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    m_result = result;
    return result;
}

void OpenGlProbe::cancel()
{
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
}

bool OpenGlProbe::useSoftware(const Result &result, bool openGlChosen)
{
    const QByteArray &renderer = result.renderer;
    const bool cpu = renderer.contains("llvmpipe") || renderer.contains("softpipe") || renderer.contains("swrast");
    return !result.usable || (cpu && !openGlChosen);
}

} // namespace tavrine
