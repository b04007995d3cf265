// The scratch data folder of the self-test and the screenshot tour: the data
// folder moves to a fresh private folder under the temporary folder, so that
// neither mode reads or changes the user's own files. The tour works on
// copies of the user's files; the self-test on a small synthetic data set.
#pragma once

#include "model/Models.h"

#include <QJsonObject>
#include <QString>

namespace tavrine {

// The scratch root: the temporary folder plus "/tavrine-selftest".
QString scratchRoot();
// Must run before anything reads the data folder.
void useScratchData();
// The self-test's servers and settings.
StoredData selfTestData();
QJsonObject selfTestSettings();

} // namespace tavrine
