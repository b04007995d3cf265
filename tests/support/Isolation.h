// Private system folders for tests that run the real program: the process
// moves into mount and network namespaces of its own, with a fresh /tmp (and
// /run/user where it exists) and its own loopback, so the per-user sockets,
// X displays and ports of one test never meet another's, nor those of other
// programs on the machine. Children inherit the namespaces. Also whether a
// child can have a PID namespace of its own, for tests that signal
// processes by name.
#pragma once

#include <QString>

namespace tavrine::test {

// Call first thing in main(), before any thread starts. False (with the
// reason in *why) when the system does not allow it. A normal user gets
// them inside a user namespace of its own, where it is root.
bool isolateSystemFolders(QString *why = nullptr);

// Empty when `unshare --pid --fork --mount-proc` can start a program as the
// first process of a new PID namespace; else what refused it. Asked once.
QString pidNamespaceProblem();

} // namespace tavrine::test
