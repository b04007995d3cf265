// Catches the one reply of a core call in tests, and checks when it came.
#pragma once

#include "SocketPeer.h"

#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>

namespace tavrine::test {

struct Reply {
    QJsonObject result;
    QString error;
};

// Collects one reply; `calls` shows whether it came exactly once.
struct Catch {
    std::optional<Reply> reply;
    int calls = 0;
    std::function<void(const QJsonObject &, const QString &)> fn()
    {
        return [this](const QJsonObject &r, const QString &e) {
            ++calls;
            reply = Reply {r, e};
        };
    }
    bool wait(int ms = 5000)
    {
        return waitUntil([this] { return reply.has_value(); }, ms);
    }
};

} // namespace tavrine::test
