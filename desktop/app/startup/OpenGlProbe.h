// The test that decides between the scene graph's OpenGL and its software
// renderer: can an OpenGL context be made current, and is its renderer a
// CPU rasteriser? It runs in a child process forked before the application
// exists, so the test runs while the program starts, and the graphics
// driver it loads (a CPU rasteriser is a large library) never enters the
// program itself. A child may also be held back until the program lets it
// go, to check a remembered answer without competing with the first frame.
#pragma once

#include <QByteArray>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include <sys/types.h>

class QSocketNotifier;

namespace tavrine {

class OpenGlProbe {
public:
    struct Result {
        bool usable = false; // a context could be made current
        QByteArray renderer; // GL_RENDERER of that context
        // The files the test loaded: the graphics driver and what it needs.
        QStringList libraries;
    };

    OpenGlProbe();
    OpenGlProbe(const OpenGlProbe &) = delete;
    OpenGlProbe &operator=(const OpenGlProbe &) = delete;
    ~OpenGlProbe();

    // Forks the child; only before any thread or application object exists.
    // A held child waits for release() and then tests at low priority.
    void start(int argc, char **argv, bool held = false);
    bool started() const { return m_pid > 0; }
    void release();
    // Waits for the child's answer (a child that died answers "not
    // usable"); without a child, tests in this process.
    Result result();
    // Calls back from the event loop once the child has answered; needs
    // the application object.
    void whenAnswered(std::function<void(const Result &)> done);
    // The child's answer is no longer needed.
    void cancel();

    // Whether the scene graph should draw in software after this answer.
    static bool useSoftware(const Result &result, bool openGlChosen);
    // The child's answer on its pipe, and the reading of it.
    static QByteArray encode(const Result &result);
    static Result decode(const QByteArray &answer);

private:
    pid_t m_pid = -1;
    int m_fd = -1;
    int m_goFd = -1;
    std::optional<Result> m_result;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace tavrine
