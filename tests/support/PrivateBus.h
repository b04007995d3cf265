// A private D-Bus daemon standing in for the system or the session bus;
// it ends with the object.
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <string>

namespace tavrine::test {

class PrivateBus {
public:
    enum class Kind { System, Session };

    // Starts the daemon and points DBUS_SYSTEM_BUS_ADDRESS or
    // DBUS_SESSION_BUS_ADDRESS at it; must come before the first use of
    // that bus in the process.
    explicit PrivateBus(Kind kind = Kind::System);
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    bool running() const { return !m_address.isEmpty(); }
    // What kept the daemon from starting at all (it isn't installed), or
    // nothing.
    std::string missing() const { return m_missing; }
    QString address() const { return m_address; }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    std::string m_missing;
};

} // namespace tavrine::test
