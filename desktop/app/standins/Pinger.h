// Stand-in for the delay tester until it exists: every measurement fails,
// one turn of the event loop later, as the real one reports a failure.
#pragma once

#include "model/Models.h"

#include <QObject>
#include <QTimer>
#include <functional>

namespace tavrine {
class ConnectionOptions;
class CoreClient;
class Settings;
} // namespace tavrine

namespace tavrine::standin {

class Pinger : public QObject {
    Q_OBJECT

public:
    Pinger(Settings &, ConnectionOptions &, CoreClient &, QObject *parent = nullptr)
        : QObject(parent)
    { }

    void delay(const Profile &, std::function<void(qint64 ms)> done)
    {
        QTimer::singleShot(0, this, [done = std::move(done)] { done(-1); });
    }
};

} // namespace tavrine::standin
