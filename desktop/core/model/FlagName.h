// A country flag at the start or end of a server name, split off as its
// two-letter code; other flag emoji at the start are dropped from the name.
#pragma once

#include <QString>

namespace tavrine {

struct FlagName {
    QString flag; // two lower-case letters, or empty
    QString name; // the name without the flag, trimmed
};

FlagName splitFlag(const QString &name);

} // namespace tavrine
