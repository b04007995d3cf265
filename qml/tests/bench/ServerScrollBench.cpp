// Not a test: prints the frame times of the servers screen while its list
// of 1,000 servers is scrolled from top to bottom and back, one step per
// frame. Run it on a display (xvfb-run -a -s "-screen 0 1280x800x24"
// build/qml/tests/server_scroll_bench); the target is every frame under 16 ms.
#include "AppFonts.h"
#include "support/FakeApp.h"

#include <QElapsedTimer>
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

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    AppFonts::load();
    QTemporaryDir data;
    test::FakeApp fake(data.filePath(QStringLiteral("settings.json")));
    QVariantMap pings;
    for (int i = 0; i < 300; ++i)
        pings.insert(QStringLiteral("g0-%1").arg(i), 40 + i * 3);
    fake.setProperty("pings", pings);
    auto *servers = qobject_cast<test::FakeServers *>(fake.servers());
    servers->empty = false;
    servers->setRows(test::FakeServers::sampleRows(1000));

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.rootContext()->setContextProperty(QStringLiteral("App"), &fake);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Tavrine\nWindow { width: 1100; height: 760; visible: true;"
                      " color: Theme.window; ServersScreen { anchors.fill: parent } }",
                      QUrl(QStringLiteral("qrc:/bench.qml")));
    std::unique_ptr<QObject> root(component.create());
    auto *window = qobject_cast<QQuickWindow *>(root.get());
    if (!window) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    auto *view = window->findChild<QQuickItem *>(QStringLiteral("serverView"));
    if (!view) {
        std::fprintf(stderr, "no server view\n");
        return 1;
    }

    std::vector<double> frames;
    QElapsedTimer clock;
    const double step = 48; // pixels per frame, a brisk flick
    double direction = 1;
    int passes = 0;
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        if (clock.isValid())
            frames.push_back(clock.nsecsElapsed() / 1e6);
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
        if (passes >= 2 || frames.size() >= 1500)
            app.quit();
        window->update();
    });
    // Let the first frames (loading, fonts) pass before measuring.
    QTimer::singleShot(1500, window, [&] {
        frames.clear();
        clock.invalidate();
        window->update();
    });
    QTimer::singleShot(120000, &app, &QGuiApplication::quit);
    app.exec();

    if (frames.empty()) {
        std::fprintf(stderr, "no frames\n");
        return 1;
    }
    std::vector<double> sorted = frames;
    std::sort(sorted.begin(), sorted.end());
    double sum = 0;
    for (double f : frames)
        sum += f;
    const auto at = [&](double q) { return sorted[std::min(sorted.size() - 1, size_t(q * sorted.size()))]; };
    const long over = std::count_if(frames.begin(), frames.end(), [](double f) { return f > 16.0; });
    std::printf("server list, %d rows, %zu frames scrolled %.0f px each (%s)\n", int(servers->rowCount()),
                frames.size(), step, qPrintable(QGuiApplication::platformName()));
    std::printf("frame ms: mean %.2f  median %.2f  p95 %.2f  p99 %.2f  max %.2f\n", sum / frames.size(), at(0.5),
                at(0.95), at(0.99), sorted.back());
    std::printf("frames over 16 ms: %ld (%.1f%%)\n", over, 100.0 * over / frames.size());
    return 0;
}
