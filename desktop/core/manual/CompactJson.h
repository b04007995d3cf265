// Compact JSON text with the keys of every object in ascending order of their
// characters, so the same configuration always gives the same bytes.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>

namespace tavrine::manual {

QByteArray compactJson(const QJsonValue &value);
inline QByteArray compactJson(const QJsonObject &object) { return compactJson(QJsonValue(object)); }

} // namespace tavrine::manual
