// The program's modes after the command line was read: the headless mode
// the Game Mode plugin runs, and the interactive start (normal, self-test,
// screenshot tour).
#pragma once

#include <QStringList>

namespace tavrine {

int runHeadless(int argc, char **argv);
int runInteractive(int argc, char **argv, const QStringList &args);

// Blocks until the process has ended, testing `tries` times `intervalMs`
// apart; true when it ended.
bool waitForProcessEnd(qint64 pid, int tries = 150, int intervalMs = 100);
// Asks a headless instance to give way and waits until its process ended.
void takeOverFromHeadless();

} // namespace tavrine
