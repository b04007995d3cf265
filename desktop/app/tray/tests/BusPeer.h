// Test side of the tray's bus peers: starts tray_bus_peer with its
// arguments and reads its event lines; runs gdbus without blocking the
// event loop (the item under test answers on this thread); reads a
// property of the item through a connection of its own.
#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QStringList>
#include <QVariant>

namespace tavrine::test {

class BusPeer {
public:
    explicit BusPeer(const QStringList &args);
    ~BusPeer();
    BusPeer(const BusPeer &) = delete;
    BusPeer &operator=(const BusPeer &) = delete;

    bool ready() const { return m_ready; }
    // Every line so far, "ready" left out; the event loop runs meanwhile.
    QStringList lines(int settleMs = 0);
    // Waits until a line starting with `prefix` has come; false after `ms`.
    bool waitFor(const QString &prefix, int ms = 5000);
    int count(const QString &prefix);
    void stop();

private:
    void read();

    QProcess m_process;
    QStringList m_lines;
    QByteArray m_partial;
    bool m_ready = false;
};

struct Gdbus {
    int exitCode = -1;
    QString out;
};

// Runs gdbus on the session bus, spinning the event loop until it ends.
Gdbus gdbus(const QStringList &args);

// Reads one property of the tray item at `service` over a connection of
// its own, spinning the event loop until the answer comes.
QVariant readItemProperty(const QString &service, const QString &name);

} // namespace tavrine::test
