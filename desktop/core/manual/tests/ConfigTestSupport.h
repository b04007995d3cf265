// Fixtures shared by the configuration suites: the filled forms behind the
// golden files and small readers for the produced JSON.
#pragma once

#include "manual/ManualServer.h"

#include <QJsonObject>
#include <QString>
#include <QVariantMap>
#include <vector>

namespace tavrine::test {

struct GoldenForm {
    const char *file; // under tests/golden/
    QVariantMap form;
    bool engineCarries; // false: the form holds a placeholder the engine rightly refuses
};

// One form per protocol and transport, each with a golden file.
const std::vector<GoldenForm> &goldenForms();

// `base` with the keys of `changes` replaced.
QVariantMap with(QVariantMap base, const QVariantMap &changes);

// The conversion of a map; fails the test when the form is refused.
QJsonObject configOf(const QVariantMap &form);

// The value at a slash-separated path such as "outbounds/0/settings";
// undefined when any step is missing.
QJsonValue at(const QJsonObject &root, const QString &path);

QString goldenPath(const char *file);

// A few complete forms the other fixtures start from.
QVariantMap vlessForm();
QVariantMap hysteriaForm();
QVariantMap wireguardForm();

} // namespace tavrine::test
