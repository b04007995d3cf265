// Reading the core service's replies: one JSON object per line, with the
// method's result or its error.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace tavrine::corereply {

struct Parsed {
    QJsonObject object; // empty when the bytes are no JSON object
    QString error; // the reply's own "error", or why it could not be read
};

Parsed parse(const QByteArray &bytes);

// A JSON number with an integral value, else the fallback.
qint64 integral(const QJsonValue &value, qint64 fallback);

} // namespace tavrine::corereply
