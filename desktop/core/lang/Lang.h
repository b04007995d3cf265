// The process-wide Russian/English switch and the picker of one text of a
// pair. Every text the program builds for the user goes through t(ru, en).
#pragma once

#include <QString>

namespace tavrine::Lang {

// True until something sets it: code that never read the settings speaks Russian.
bool russian();
void setRussian(bool on);

// Whether a value of the `language` setting means Russian on this machine.
// `localeName` is the system locale's name (such as "uk_UA"); by default the
// running system's.
bool russianFor(const QString &value);
bool russianFor(const QString &value, const QString &localeName);

// The Russian text when the switch is on, else the English one.
QString t(const QString &ru, const QString &en);

} // namespace tavrine::Lang

namespace tavrine {
using Lang::t;
} // namespace tavrine
