// Searching the program's log from tests.
#pragma once

#include "log/AppLog.h"

#include <QString>

namespace tavrine::test {

// A line that ends with text.
inline bool logHas(const QString &text)
{
    for (const AppLog::Line &line : AppLog::instance().lines())
        if (line.text.endsWith(text))
            return true;
    return false;
}

// A line that holds text anywhere.
inline bool logContains(const QString &text)
{
    for (const AppLog::Line &line : AppLog::instance().lines())
        if (line.text.contains(text))
            return true;
    return false;
}

} // namespace tavrine::test
