/*
 * Stores a value through the writer bound to its name, then invokes the property's notify signal
 * on the owner so that bindings read it again.
 */
#include "StandInValues.h"

#include <QMetaMethod>
#include <QMetaProperty>
#include <QObject>

namespace tavrine::test {

void StandInValues::put(QObject *owner, const QString &name, const QVariant &value) const
{
    const QByteArray key = name.toLatin1();
    const auto writer = m_writers.constFind(key);
    const int index = owner->metaObject()->indexOfProperty(key.constData());
    if (writer == m_writers.constEnd() || index < 0)
        qFatal("%s has no value %s a test may put", owner->metaObject()->className(), key.constData());
    (*writer)(value);
    const QMetaProperty property = owner->metaObject()->property(index);
    // The signal goes out even when the new value equals the old one.
    if (property.hasNotifySignal())
        property.notifySignal().invoke(owner);
}

} // namespace tavrine::test
