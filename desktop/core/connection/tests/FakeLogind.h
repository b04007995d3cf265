// On a private bus, a fake logind that owns org.freedesktop.login1 and
// announces sleep and resume.
#pragma once

#include <QDBusConnection>
#include <QString>

namespace tavrine::test {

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
