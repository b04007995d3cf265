// Stand-in for the sleep watch until it exists: it never notices a sleep.
#pragma once

#include <QObject>

namespace tavrine::standin {

class SleepWatch : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    void start() { }

signals:
    void aboutToSleep();
    void woke(quint64 id, qint64 atMs);
};

} // namespace tavrine::standin
