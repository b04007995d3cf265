// The program's command line: the argument list, the action options that
// become links, the restart wait, and which arguments go where.
#pragma once

#include <QStringList>

namespace tavrine::CommandLine {

// The process arguments after the program name, from the local encoding.
QStringList arguments(int argc, char **argv);
// "--connect", "--disconnect" and "--toggle" become tavrine:// links.
QStringList withActionLinks(const QStringList &list);
// Takes "--restart-after <pid>" out of the list (only the option when it is
// last); the pid, or 0 when absent or not a number.
qint64 takeRestartAfter(QStringList &args);
// The list without any "--autostart": what a running instance is given.
QStringList forwardList(const QStringList &args);
// The arguments that are links (contain "://"), in order.
QStringList links(const QStringList &args);

} // namespace tavrine::CommandLine
