#include "startup/FirstFrame.h"

#include <QQuickWindow>
#include <QTimer>

#include <memory>

namespace tavrine {

namespace {
// A window the system never exposes draws no frame: the work still runs.
constexpr int LongestWaitMs = 3000;
} // namespace

void afterFirstFrame(QQuickWindow *window, std::function<void()> work)
{
    if (!window || !window->isVisible()) {
        work();
        return;
    }
    struct Pending {
        std::function<void()> work;
        QMetaObject::Connection swapped;
    };
    auto pending = std::make_shared<Pending>();
    pending->work = std::move(work);
    const auto runOnce = [pending] {
        QObject::disconnect(pending->swapped);
        if (auto work = std::exchange(pending->work, nullptr))
            work();
    };
    // frameSwapped comes from the render thread: queued, it runs here.
    pending->swapped = QObject::connect(window, &QQuickWindow::frameSwapped, window, runOnce, Qt::QueuedConnection);
    QTimer::singleShot(LongestWaitMs, window, runOnce);
}

} // namespace tavrine
