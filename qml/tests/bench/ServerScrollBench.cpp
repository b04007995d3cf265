// Not a test: prints the frame times of the servers screen while its list
// of 1,000 servers is scrolled from top to bottom and back, one step per
// frame, beside those of plain rows in a window of the same size (what the
// renderer costs at all). Run it on a display
// (tests/support/under-xvfb.sh build/qml/tests/server_scroll_bench); the target is every
// frame under 16 ms.
#include "AppFonts.h"
#include "support/FakeApp.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tavrine;

namespace {

struct Figures {
    std::vector<double> frames;
    int rows = 0;
    int passes = 0; // 2 when the list went top to bottom and back
};

// Scrolls the view named "serverView" in the window that `qml` makes from
// top to bottom and back, one step per frame, and keeps each frame's time.
Figures scroll(QGuiApplication &app, QQmlEngine &engine, const QByteArray &qml)
{
    Figures out;
    QQmlComponent component(&engine);
    component.setData(qml, QUrl(QStringLiteral("qrc:/bench.qml")));
    std::unique_ptr<QObject> root(component.create());
    auto *window = qobject_cast<QQuickWindow *>(root.get());
    if (!window) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return out;
    }
    auto *view = window->findChild<QQuickItem *>(QStringLiteral("serverView"));
    if (!view) {
        std::fprintf(stderr, "no server view\n");
        return out;
    }
    out.rows = view->property("count").toInt();

    QElapsedTimer clock;
    const double step = 48; // pixels per frame, a brisk flick
    double direction = 1;
    int passes = 0;
    bool measuring = false;
    QEventLoop loop;
    const auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        if (measuring && clock.isValid())
            out.frames.push_back(clock.nsecsElapsed() / 1e6);
        clock.restart();
        const double top = view->property("originY").toDouble();
        const double end = top + view->property("contentHeight").toDouble() - view->height();
        double y = view->property("contentY").toDouble() + direction * step;
        if (y >= end || y <= top) {
            y = std::clamp(y, top, end);
            direction = -direction;
            ++passes;
        }
        view->setProperty("contentY", y);
        if (passes >= 2)
            loop.quit();
        window->update();
    });
    // Let the first frames (loading, fonts) pass before measuring, then
    // start again from the top so the passes cover the whole list.
    QTimer::singleShot(1500, window, [&] {
        measuring = true;
        passes = 0;
        direction = 1;
        view->setProperty("contentY", view->property("originY"));
        clock.invalidate();
        window->update();
    });
    // A bound for a machine too slow to finish; the figures say so.
    QTimer::singleShot(300000, &loop, &QEventLoop::quit);
    loop.exec();
    out.passes = passes;
    QObject::disconnect(connection);
    Q_UNUSED(app);
    return out;
}

void print(const char *what, const Figures &figures)
{
    const std::vector<double> &frames = figures.frames;
    if (frames.empty()) {
        std::printf("%s: no frames\n", what);
        return;
    }
    std::vector<double> sorted = frames;
    std::sort(sorted.begin(), sorted.end());
    double sum = 0;
    for (double f : frames)
        sum += f;
    const auto at = [&](double q) { return sorted[std::min(sorted.size() - 1, size_t(q * sorted.size()))]; };
    const long over = std::count_if(frames.begin(), frames.end(), [](double f) { return f > 16.0; });
    std::printf("%s, %d rows, %zu frames scrolled 48 px each, %s (%s)\n", what, figures.rows, frames.size(),
                figures.passes >= 2 ? "top to bottom and back" : "stopped by the time bound before the way back",
                qPrintable(QGuiApplication::platformName()));
    std::printf("  frame ms: mean %.2f  median %.2f  p95 %.2f  p99 %.2f  max %.2f\n", sum / frames.size(), at(0.5),
                at(0.95), at(0.99), sorted.back());
    std::printf("  frames over 16 ms: %ld (%.1f%%)\n", over, 100.0 * over / frames.size());
}

// The time to make one server row and one group header as the list's view
// makes them, averaged over many: what scrolling a new row in costs the
// interface thread.
void printCreation(QQmlEngine &engine, test::FakeServers &servers)
{
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Tavrine\nItem { width: 470; property var entry;"
                      " property bool header: false; Loader { width: 470;"
                      " sourceComponent: parent.header ? h : r }"
                      " Component { id: h; GroupHeader { entry: parent.parent.entry } }"
                      " Component { id: r; ServerRow { entry: parent.parent.entry } } }",
                      QUrl(QStringLiteral("qrc:/creation.qml")));
    if (!component.isReady()) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return;
    }
    for (const bool header : {false, true}) {
        const QModelIndex at = servers.index(header ? 0 : 1, 0);
        QVariantMap entry;
        const QHash<int, QByteArray> roles = servers.roleNames();
        for (auto role = roles.cbegin(); role != roles.cend(); ++role)
            entry.insert(QString::fromLatin1(role.value()), servers.data(at, role.key()));
        const int count = 200;
        std::vector<std::unique_ptr<QObject>> made;
        // The first few also compile the types.
        for (int i = 0; i < 10; ++i)
            made.emplace_back(component.createWithInitialProperties({{"entry", entry}, {"header", header}}));
        made.clear();
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < count; ++i)
            made.emplace_back(component.createWithInitialProperties({{"entry", entry}, {"header", header}}));
        const double ms = clock.nsecsElapsed() / 1e6 / count;
        std::printf("making one %s: %.3f ms\n", header ? "group header" : "server row", ms);
    }
}

int run(int argc, char **argv, bool software)
{
    QGuiApplication app(argc, argv);
    AppFonts::load();
    QTemporaryDir data;
    test::FakeApp fake(data.filePath(QStringLiteral("settings.json")));
    QVariantMap pings;
    for (int i = 0; i < 300; ++i)
        pings.insert(QStringLiteral("g0-%1").arg(i), 40 + i * 3);
    fake.put(QStringLiteral("pings"), pings);
    test::FakeServers *servers = fake.servers();
    servers->put(QStringLiteral("empty"), false);
    servers->setRows(test::FakeServers::sampleRows(1000));

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.rootContext()->setContextProperty(QStringLiteral("App"), &fake);

    std::printf("-- %s renderer\n", software ? "software" : "OpenGL");
    printCreation(engine, *servers);
    // What this machine's renderer costs at all: a window of the same size
    // scrolling plain rows in the list's place. The servers screen cannot
    // be faster than this. Shown first, it also takes the first window's
    // extra cost under OpenGL on the CPU (the driver's first buffers), so
    // the screen's figures are its own.
    const Figures bare = scroll(app, engine,
                                "import QtQuick\nimport Tavrine\nWindow { width: 1100; height: 760; visible: true;"
                                " color: Theme.window; ListView { objectName: 'serverView'; x: 28; y: 110;"
                                " width: 470; height: 636; clip: true; model: App.servers;"
                                " delegate: Rectangle { width: 470; height: 55; color: Theme.tile } } }");
    const Figures screen = scroll(app, engine,
                                  "import QtQuick\nimport Tavrine\nWindow { width: 1100; height: 760; visible: true;"
                                  " color: Theme.window; ServersScreen { anchors.fill: parent } }");
    print("plain rows (the renderer's floor)", bare);
    print("servers screen", screen);
    return screen.frames.empty() ? 1 : 0;
}

} // namespace

// With "software" or "opengl" it measures that renderer; without, it runs
// itself once for each: the program draws with the software renderer where
// OpenGL is done by the CPU, as on this machine, and with OpenGL otherwise.
int main(int argc, char **argv)
{
    const QByteArray which = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (which == "software") {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        return run(argc, argv, true);
    }
    if (which == "opengl") {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
        return run(argc, argv, false);
    }
    int failed = 0;
    for (const char *renderer : {"software", "opengl"}) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QString::fromLocal8Bit(argv[0]), {QString::fromLatin1(renderer)});
        child.waitForFinished(300000);
        failed += child.exitCode() != 0;
    }
    return failed;
}
