// A private D-Bus daemon standing in for the system bus, and on it a fake
// logind that owns org.freedesktop.login1 and announces sleep and resume.
// The daemon ends with the object.
#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace tavrine::test {

class PrivateBus {
public:
    // Starts the daemon and points DBUS_SYSTEM_BUS_ADDRESS at it; must come
    // before the first use of the system bus in the process.
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    bool running() const { return !m_address.isEmpty(); }
    QString address() const { return m_address; }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
};

class FakeLogind {
public:
    explicit FakeLogind(const QString &busAddress);
    ~FakeLogind();
    bool registered() const { return m_registered; }
    // PrepareForSleep(sleeping) from /org/freedesktop/login1.
    bool prepareForSleep(bool sleeping);

private:
    QDBusConnection m_connection;
    bool m_registered = false;
};

} // namespace tavrine::test
