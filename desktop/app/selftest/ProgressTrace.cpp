/*
 * Opens, appends to and closes the progress file within each call; a failed open drops the line.
 */
#include "selftest/ProgressTrace.h"

#include <QFile>

namespace tavrine {

void trace(const QString &reportPath, const QString &line)
{
    QFile file(reportPath + QStringLiteral(".progress"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(line.toUtf8() + '\n');
}

} // namespace tavrine
