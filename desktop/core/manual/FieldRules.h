// The rules every hand-entry form field is read through. A rule either gives
// a value or throws Invalid with the reason; only ManualServer::toConfig
// catches it, so a refused form never leaves half a configuration behind.
#pragma once

#include "manual/ManualServer.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>

namespace tavrine::manual {

struct Invalid {
    ManualServer::Problem problem;
};

[[noreturn]] void fail(ManualServer::Problem problem);

// The trimmed text, or the fallback when that is empty.
QString orDefault(const QString &text, const QString &fallback);
// The trimmed text; Required when that is empty.
QString required(const QString &text);
// No value for a blank text; else a signed decimal 32-bit integer or Number.
std::optional<int> number(const QString &text);
// Split at commas and line breaks, each part trimmed, empty parts dropped.
QStringList list(const QString &text);
// A JSON document whose top level is an object, or Json.
QJsonObject jsonObject(const QString &text);

// Writers for the keys that are present only when they hold something.
void putOptional(QJsonObject &object, const QString &key, const QString &text);
void putNumber(QJsonObject &object, const QString &key, const QString &text);
void putTrue(QJsonObject &object, const QString &key, bool value);

} // namespace tavrine::manual
