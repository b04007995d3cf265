// The test that decides between the scene graph's OpenGL and its software
// renderer: can an OpenGL context be made current, and is its renderer a
// CPU rasteriser? It runs in a child process forked before the application
// exists, so the test runs while the program starts, and the graphics
// driver it loads (a CPU rasteriser is a large library) never enters the
// program itself.
#pragma once

#include <QByteArray>
#include <optional>

#include <sys/types.h>

namespace tavrine {

class OpenGlProbe {
public:
    struct Result {
        bool usable = false; // a context could be made current
        QByteArray renderer; // GL_RENDERER of that context
    };

    OpenGlProbe() = default;
    OpenGlProbe(const OpenGlProbe &) = delete;
    OpenGlProbe &operator=(const OpenGlProbe &) = delete;
    ~OpenGlProbe();

    // Forks the child; only before any thread or application object exists.
    void start(int argc, char **argv);
    bool started() const { return m_pid > 0; }
    // Waits for the child's answer (a child that died answers "not
    // usable"); without a child, tests in this process.
    Result result();
    // The child's answer is no longer needed.
    void cancel();

    // Whether the scene graph should draw in software after this answer.
    static bool useSoftware(const Result &result, bool openGlChosen);

private:
    pid_t m_pid = -1;
    int m_fd = -1;
    std::optional<Result> m_result;
};

} // namespace tavrine
