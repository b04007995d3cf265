// Helpers of the tests that fail or kill a save part-way: the saver's steps,
// the temporaries a save leaves and a file's permission bits.
#pragma once

#include "util/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <sys/stat.h>

namespace tavrine::test {

// Every step of a save, in the order the saver takes them.
inline constexpr SaveFaults::Step AllSaveSteps[] = {SaveFaults::Step::Create, SaveFaults::Step::Write,
                                                    SaveFaults::Step::Sync,   SaveFaults::Step::Link,
                                                    SaveFaults::Step::Rename, SaveFaults::Step::SyncFolder};

// The permission bits of path, or -1 when it does not exist.
inline int modeOf(const QString &path)
{
    struct stat st { };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// The names in folder that a save uses as its temporary copy.
inline QStringList saveTemporariesIn(const QString &folder)
{
    QStringList found;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        if (isSaveTemporary(name))
            found << name;
    return found;
}

// Clears the fault hook when the test ends, also after a failed assertion,
// so no later test saves under a fault.
struct SaveFaultGuard {
    SaveFaultGuard() = default;
    SaveFaultGuard(const SaveFaultGuard &) = delete;
    SaveFaultGuard &operator=(const SaveFaultGuard &) = delete;
    ~SaveFaultGuard() { SaveFaults::hook = nullptr; }
};

} // namespace tavrine::test
