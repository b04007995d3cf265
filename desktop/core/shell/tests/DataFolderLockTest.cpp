// The data folder's lock between real processes: a second holder is kept
// out, the kernel frees it when its holder dies however it dies, and a link
// planted at the lock file's place is never followed.
#include "shell/DataFolderLock.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace tavrine;

namespace {

// A child process that takes the lock, says so on a pipe and waits to be
// killed. Its pid, or -1 when it could not take it.
pid_t childHolding(const QString &folder)
{
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        DataFolderLock lock(folder);
        const char answer = lock.held() ? '1' : '0';
        [[maybe_unused]] const ssize_t sent = write(ready[1], &answer, 1);
        for (;;)
            pause();
    }
    close(ready[1]);
    char answer = 0;
    const bool held = read(ready[0], &answer, 1) == 1 && answer == '1';
    close(ready[0]);
    if (!held && pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

} // namespace

TEST(DataFolderLock, AnotherProcessIsKeptOutUntilTheHolderDies)
{
    QTemporaryDir folder;
    const pid_t child = childHolding(folder.path());
    ASSERT_GT(child, 0);

    DataFolderLock mine(folder.path());
    EXPECT_EQ(mine.state(), DataFolderLock::State::Taken);
    EXPECT_EQ(mine.holder(), qint64(child));
    EXPECT_FALSE(mine.waitFor(200)) << "still held";

    // Killed, not closed: the kernel lets go of it.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(mine.waitFor(2000));
    EXPECT_EQ(mine.holder(), qint64(getpid()));
    QFile file(DataFolderLock::pathIn(folder.path()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray::number(qint64(getpid())) + '\n');

    // Within one process a second open is a second holder too.
    {
        DataFolderLock second(folder.path());
        EXPECT_EQ(second.state(), DataFolderLock::State::Taken);
    }
    EXPECT_TRUE(mine.held()) << "the refused one let go of nothing";
    EXPECT_LT(childHolding(folder.path()), 0) << "a child is kept out while this process holds it";
}

TEST(DataFolderLock, APlantedLinkIsNotFollowed)
{
    QTemporaryDir folder;
    const QString target = folder.filePath(QStringLiteral("precious"));
    QFile precious(target);
    ASSERT_TRUE(precious.open(QIODevice::WriteOnly));
    precious.write("keep me\n");
    precious.close();
    ASSERT_TRUE(QFile::link(target, DataFolderLock::pathIn(folder.path())));

    DataFolderLock lock(folder.path());
    EXPECT_EQ(lock.state(), DataFolderLock::State::Unavailable);
    EXPECT_FALSE(lock.problem().isEmpty());
    ASSERT_TRUE(precious.open(QIODevice::ReadOnly));
    EXPECT_EQ(precious.readAll(), QByteArray("keep me\n"));
}
