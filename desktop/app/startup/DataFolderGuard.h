// A start's hold on the data folder: one instance per folder, taken before
// anything writes there and kept until the process ends, and what a start
// that finds another instance there says.
#pragma once

#include "shell/DataFolderLock.h"

#include <QString>

#include <memory>

namespace tavrine {

// How long a start waits for an instance on its way out (a quit, a
// hand-over, a headless instance whose core takes its time) to let go.
inline constexpr int HolderExitWaitMs = 10000;

// Takes the data folder's lock, waiting up to waitMs while another process
// holds it. A folder where no lock can be made is logged and not held: the
// start goes on as it did before locks.
std::unique_ptr<DataFolderLock> holdDataFolder(int waitMs);
// The sentence for a folder that process `pid` (-1: unknown) keeps, in the
// language of the settings.
QString dataFolderTakenText(qint64 pid);
// Writes that sentence to standard error.
void sayDataFolderTaken(const DataFolderLock &lock);

} // namespace tavrine
