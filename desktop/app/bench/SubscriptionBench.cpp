// Prints what a subscription update of a long list costs the desktop
// program: the real controller (with its server list model) over a private
// data folder downloads 10,000 and then 100,000 servers from a loopback
// server, then goes back to 1,000. For each: the time from asking to the
// servers being stored, the longest the interface thread's event loop went
// without turning (what the window and the control socket wait), the peak
// resident memory during the update and the resident memory after it. The
// server runs on a thread of its own, as a provider would elsewhere.
// Targets: 10,000 updated in under 300 ms; no stall over 100 ms.
//
//   tavrine_subscription_bench [largest=100000]
#include "AppController.h"
#include "LoopbackHttpServer.h"
#include "TestSupport.h"
#include "lang/Lang.h"
#include "util/HeapArenas.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <functional>

using namespace tavrine;

namespace {

QByteArray body(int servers)
{
    QByteArray text;
    text.reserve(servers * 190);
    for (int i = 0; i < servers; ++i) {
        text += QByteArrayLiteral("vless://") + QByteArray::number(0x10000000 + i, 16)
            + QByteArrayLiteral("-1f2e-4d3c-8b4a-59687a6b7c8d@srv") + QByteArray::number(i)
            + QByteArrayLiteral(".provider.example:443?encryption=none&security=tls&sni=srv") + QByteArray::number(i)
            + QByteArrayLiteral(".provider.example&type=ws&path=%2Fws#")
            + QByteArrayLiteral("%F0%9F%87%A9%F0%9F%87%AA%20Server%20") + QByteArray::number(i) + '\n';
    }
    return text;
}

long statusKb(const QByteArray &field)
{
    return long(test::statusNumber(QCoreApplication::applicationPid(), field));
}

// Lets the peak resident figure start again from the current one.
void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

struct Figures {
    qint64 updateMs = -1;
    qint64 longestStallMs = 0;
    long peakKb = 0;
    long afterKb = 0;
    int stored = 0;
};

// The loopback server on a thread of its own: writing megabytes to its
// socket is the provider's work, not the program's, and must not count as
// the program's event loop standing still.
class ServerThread {
public:
    ServerThread()
    {
        m_thread.start();
        m_anchor.moveToThread(&m_thread);
        m_server.moveToThread(&m_thread);
    }
    ~ServerThread()
    {
        run([this] { m_server.close(); });
        m_thread.quit();
        m_thread.wait();
    }
    bool start()
    {
        bool started = false;
        run([&] { started = m_server.start(); });
        return started;
    }
    void setReply(const test::CannedReply &reply)
    {
        run([&] { m_server.setReply("/sub", reply); });
    }
    QString url() const { return m_server.url(QStringLiteral("/sub")); }

private:
    void run(const std::function<void()> &work)
    {
        QMetaObject::invokeMethod(&m_anchor, work, Qt::BlockingQueuedConnection);
    }

    QThread m_thread;
    QObject m_anchor;
    test::LoopbackHttpServer m_server;
};

Figures update(AppController &app, ServerThread &server, const QString &id, int servers)
{
    test::CannedReply reply;
    reply.body = body(servers);
    server.setReply(reply);
    Figures figures;
    resetPeak();

    // A timer that should turn every millisecond shows how long the loop
    // was held.
    QElapsedTimer clock;
    QElapsedTimer sinceTick;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout,
                     [&] { figures.longestStallMs = std::max(figures.longestStallMs, sinceTick.restart()); });
    bool finished = false;
    const auto connection = QObject::connect(app.repository(), &ProfileRepository::refreshingChanged, [&] {
        if (!finished && !app.repository()->refreshingIds().contains(id)) {
            finished = true;
            figures.updateMs = clock.elapsed();
        }
    });
    clock.start();
    sinceTick.start();
    tick.start();
    app.refresh(id);
    while (!finished && clock.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // What the update left for later (deferred deletes, the memory given
    // back) is part of it.
    const QElapsedTimer settle = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    while (settle.elapsed() < 500)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    tick.stop();
    QObject::disconnect(connection);
    figures.peakKb = statusKb("VmHWM");
    figures.afterKb = statusKb("VmRSS");
    figures.stored = app.repository()->storedData().profiles.size();
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    // The heap as the program lays it out.
    limitHeapArenas();
    const int largest = argc > 1 ? std::max(1000, QByteArray(argv[1]).toInt()) : 100000;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir root;
    qputenv("APPDATA", root.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", root.filePath(QStringLiteral("config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", root.filePath(QStringLiteral("share")).toLocal8Bit());
    QGuiApplication application(argc, argv);
    Lang::setRussian(false);

    ServerThread server;
    if (!server.start())
        return 1;
    AppController app(false);
    const QString id = QStringLiteral("bench");
    Subscription subscription;
    subscription.id = id;
    subscription.name = QStringLiteral("Bench");
    subscription.url = server.url();
    if (!app.repository()->mutate([&](StoredData &d) { d.subscriptions = {subscription}; }).isEmpty())
        return 1;

    std::printf("resident memory before: %.1f MB\n", statusKb("VmRSS") / 1024.0);
    int failed = 0;
    for (const int servers : {10000, largest, 1000}) {
        const Figures f = update(app, server, id, servers);
        std::printf("%6d servers: update %lld ms, longest event-loop stall %lld ms, peak memory %.1f MB, "
                    "after %.1f MB (%d stored)\n",
                    servers, static_cast<long long>(f.updateMs), static_cast<long long>(f.longestStallMs),
                    f.peakKb / 1024.0, f.afterKb / 1024.0, f.stored);
        failed += f.stored != servers;
    }
    std::printf("targets: 10000 updated in under 300 ms; no stall over 100 ms\n");
    app.shutdown();
    return failed > 0 ? 1 : 0;
}
