/*
 * Takes the lock on the data folder and words the message for when another process holds it.
 * holdDataFolder() returns the lock in whatever state it ended, so the caller must check it.
 * sayDataFolderTaken() passes the holder's pid on to choose the wording.
 */
#include "startup/DataFolderGuard.h"
#include "settings/SettingsKeys.h"

#include "lang/Lang.h"
#include "model/AppPaths.h"
#include "startup/DisplayPlatform.h"

#include <cstdio>

namespace tavrine {

std::unique_ptr<DataFolderLock> holdDataFolder(int waitMs)
{
    auto lock = std::make_unique<DataFolderLock>(AppPaths::dataDir());
    // Only a taken lock is waited for; an unavailable one is logged and still returned.
    if (lock->state() == DataFolderLock::State::Taken)
        lock->waitFor(waitMs);
    if (lock->state() == DataFolderLock::State::Unavailable)
        qWarning("data folder not locked: %s", qPrintable(lock->problem()));
    return lock;
}

QString dataFolderTakenText(qint64 pid)
{
    // No settings object exists yet: the language comes straight from the file.
    Lang::setRussian(Lang::russianFor(DisplayPlatform::setting(SettingsKey::Language)));
    const QString folder = AppPaths::dataDir();
    // Without a positive pid the text names no process.
    if (pid > 0) {
        // The two-argument arg() fills both markers in one pass, so a folder path that itself
        // contains "%2" stays as it is.
        return t(QStringLiteral("Tavrine уже работает с папкой данных %1 (процесс %2) и не ответил. Закройте его "
                                "или завершите процесс %2, затем запустите Tavrine снова.")
                     .arg(folder, QString::number(pid)),
                 QStringLiteral("Tavrine is already running with the data folder %1 (process %2) and did not "
                                "answer. Close it or end process %2, then start Tavrine again.")
                     .arg(folder, QString::number(pid)));
    }
    return t(QStringLiteral("Tavrine уже работает с папкой данных %1 и не ответил. Закройте его, затем запустите "
                            "Tavrine снова.")
                 .arg(folder),
             QStringLiteral("Tavrine is already running with the data folder %1 and did not answer. Close it, "
                            "then start Tavrine again.")
                 .arg(folder));
}

void sayDataFolderTaken(const DataFolderLock &lock)
{
    std::fprintf(stderr, "%s\n", dataFolderTakenText(lock.holder()).toLocal8Bit().constData());
}

} // namespace tavrine
