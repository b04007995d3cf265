// The self-test's progress trace: one line per action and result, appended
// as it happens, so a walk that hangs or crashes still shows where.
#pragma once

#include <QString>

namespace tavrine {

// One line appended to the report's progress file (report path + ".progress").
void trace(const QString &reportPath, const QString &line);

} // namespace tavrine
