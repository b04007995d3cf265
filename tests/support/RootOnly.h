// Whether only root could have written a folder: it and every folder above it
// belong to root and are writable by no one else. Tests that run programs
// from the build folder as root need it, as the service install does.
#pragma once

#include <QFile>
#include <QFileInfo>
#include <QString>

#include <sys/stat.h>

namespace tavrine::test {

inline bool onlyRootMayWrite(QString dir)
{
    for (;; dir = QFileInfo(dir).path()) {
        struct stat st { };
        if (::lstat(QFile::encodeName(dir).constData(), &st) != 0 || st.st_uid != 0 || (st.st_mode & 022))
            return false;
        if (dir == "/")
            return true;
    }
}

} // namespace tavrine::test
