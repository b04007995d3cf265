// The settings routes the self-test goes to, written as the interface's own
// route grammar reads them.
#pragma once

#include <QString>
#include <QStringList>

namespace tavrine {

// A settings route: the page, ":" and the parts percent-encoded, joined by "/".
QString route(const QString &page, const QStringList &parts);
// The report's area for the checks of a settings route.
QString settingsArea(const QString &route);

} // namespace tavrine
