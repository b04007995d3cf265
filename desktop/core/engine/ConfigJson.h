// Lenient JSON reading and compact writing shared by every configuration
// step: a step never fails on odd input, it reads what it can.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace tavrine::EngineConfigBuilder {

// The top-level object of the text; anything that is not a JSON object
// (invalid text, an array, a scalar, nothing) reads as an empty object.
QJsonObject parse(const QString &config);
// Compact JSON; QJsonObject keeps members sorted by key, so equal objects
// always give equal text.
QString text(const QJsonObject &object);
// The array under key, or an empty array when it is missing or not an array.
QJsonArray objects(const QJsonObject &object, const QString &key);
// The string under key, or an empty string when it is missing or not a string.
QString str(const QJsonObject &object, const QString &key);
// True when the member under key is a JSON string, the empty string included.
bool hasString(const QJsonObject &object, const QString &key);
// A JSON number that is a whole number within the int range; 0 otherwise.
int wholeInt(const QJsonValue &value);

} // namespace tavrine::EngineConfigBuilder
