/*
 * Turns the raw arguments into the lists other code works with. Each function returns a new list
 * except takeRestartAfter(), which edits the caller's list in place, so lists derived after it no
 * longer hold that option or its pid.
 */
#include "startup/CommandLine.h"

#include "platform/WindowsSystem.h"

namespace tavrine::CommandLine {

QStringList arguments(int argc, char **argv)
{
    QStringList list;
    for (int i = 1; i < argc; ++i)
        list << QString::fromLocal8Bit(argv[i]);
    return list;
}

QStringList withActionLinks(const QStringList &list)
{
    QStringList out;
    out.reserve(list.size());
    for (const QString &arg : list) {
        if (arg == QLatin1String("--connect") || arg == QLatin1String("--disconnect")
            || arg == QLatin1String("--toggle")) {
            out << QStringLiteral("tavrine://") + arg.mid(2);
        } else {
            out << arg;
        }
    }
    return out;
}

qint64 takeRestartAfter(QStringList &args)
{
    const qsizetype at = args.indexOf(QStringLiteral("--restart-after"));
    if (at < 0)
        return 0;
    if (at + 1 >= args.size()) {
        args.removeAt(at);
        return 0;
    }
    bool ok = false;
    const qint64 pid = args.at(at + 1).toLongLong(&ok, 10);
    // The value goes first, because removing the option would shift the value down to index `at`.
    // Both go even when the value is no number.
    args.removeAt(at + 1);
    args.removeAt(at);
    return ok ? pid : 0;
}

QStringList forwardList(const QStringList &args)
{
    QStringList out = args;
    out.removeAll(WindowsSystem::AutostartArg);
    return out;
}

QStringList links(const QStringList &args)
{
    QStringList out;
    for (const QString &arg : args) {
        if (arg.contains(QLatin1String("://")))
            out << arg;
    }
    return out;
}

} // namespace tavrine::CommandLine
