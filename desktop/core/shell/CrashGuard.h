// Notices that the previous run died: a marker file, running.txt in the data
// folder, lives while the program runs. A fatal signal or a fatal Qt message
// appends what happened (with a stack trace) before the process ends; a clean
// exit removes the marker. A marker found at start with more than its first
// line is the previous run's crash report.
#pragma once

#include <QString>

namespace tavrine::CrashGuard {

// Starts guarding; returns the previous run's crash report, or empty.
QString install(const QString &dir, const QString &version);
// Ends guarding at a clean exit: the marker goes.
void cleanExit();
// The marker's path; empty until install() ran.
QString markerPath();

} // namespace tavrine::CrashGuard
