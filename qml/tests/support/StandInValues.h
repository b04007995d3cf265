// What a test sets on a stand-in's read-only properties. The real objects'
// properties are read-only, so the stand-ins' are too and QML may not
// assign them; a test calls the stand-in's put(name, value) instead, which
// assigns the member bound to that name and emits the property's signal.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QVariant>

#include <functional>

class QObject;

namespace tavrine::test {

class StandInValues {
public:
    template<typename T>
    void bind(const char *name, T &member)
    {
        m_writers.insert(QByteArray(name), [&member](const QVariant &value) { member = value.value<T>(); });
    }

    // Stops the test program for a name nothing is bound to: the test
    // itself is wrong.
    void put(QObject *owner, const QString &name, const QVariant &value) const;

private:
    QHash<QByteArray, std::function<void(const QVariant &)>> m_writers;
};

} // namespace tavrine::test
