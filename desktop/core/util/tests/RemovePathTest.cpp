// Deleting trees that hold or are symbolic links: the links go, what they
// point to stays whole.
#include "util/RemovePath.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

using namespace tavrine;

namespace {

// The parent folder comes from cutting the last part off the path: "/r/tree/own" gives "/r/tree".
// A failed ASSERT_TRUE leaves only this helper, so the calling test runs on.
void touch(const QString &path)
{
    QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

// Every test gets its own fixture and with it a fresh temporary folder, deleted when the fixture
// goes.
class RemovePathTest : public ::testing::Test {
protected:
    QString at(const QString &name) const { return m_root.filePath(name); }
    // A folder elsewhere with two files, which no removal may touch.
    void makeTarget()
    {
        touch(at(QStringLiteral("target/a")));
        touch(at(QStringLiteral("target/sub/b")));
    }
    void expectTargetWhole()
    {
        EXPECT_TRUE(QFile::exists(at(QStringLiteral("target/a"))));
        EXPECT_TRUE(QFile::exists(at(QStringLiteral("target/sub/b"))));
    }
    QTemporaryDir m_root;
};

} // namespace

TEST_F(RemovePathTest, ALinkedFolderLosesOnlyItsLink)
{
    makeTarget();
    ASSERT_TRUE(QFile::link(at(QStringLiteral("target")), at(QStringLiteral("install"))));
    EXPECT_TRUE(removePath(at(QStringLiteral("install"))));
    // isSymLink() looks at the path itself. exists() would follow a link that was left behind and
    // answer for the target.
    EXPECT_FALSE(QFileInfo(at(QStringLiteral("install"))).isSymLink());
    expectTargetWhole();
}

TEST_F(RemovePathTest, LinksInsideATreeAreNotFollowed)
{
    makeTarget();
    touch(at(QStringLiteral("tree/own")));
    ASSERT_TRUE(QFile::link(at(QStringLiteral("target")), at(QStringLiteral("tree/logs"))));
    QDir().mkpath(at(QStringLiteral("tree/deep")));
    ASSERT_TRUE(QFile::link(at(QStringLiteral("target/a")), at(QStringLiteral("tree/deep/file-link"))));
    EXPECT_TRUE(removePath(at(QStringLiteral("tree"))));
    EXPECT_FALSE(QFileInfo::exists(at(QStringLiteral("tree"))));
    expectTargetWhole();
}

TEST_F(RemovePathTest, FilesDanglingLinksAndNothingAllEndGone)
{
    touch(at(QStringLiteral("file")));
    ASSERT_TRUE(QFile::link(at(QStringLiteral("nowhere")), at(QStringLiteral("dangling"))));
    // One name for each way through removePath: a plain file is unlinked, a dangling link is still
    // found by lstat and unlinked, and a missing name ends at ENOENT, which counts as success.
    for (const QString &name : {QStringLiteral("file"), QStringLiteral("dangling"), QStringLiteral("missing")}) {
        EXPECT_TRUE(removePath(at(name))) << name.toStdString();
        // exists() alone is false for a dangling link even while the link stands, hence the second
        // test.
        EXPECT_FALSE(QFileInfo(at(name)).exists() || QFileInfo(at(name)).isSymLink()) << name.toStdString();
    }
}

TEST_F(RemovePathTest, AFolderThatCannotBeEmptiedIsReported)
{
    touch(at(QStringLiteral("locked/inner/file")));
    // Without write permission the inner folder can be listed but its file can't be unlinked, so
    // neither inner nor locked becomes empty and both rmdir calls fail.
    QFile::setPermissions(at(QStringLiteral("locked/inner")), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // Root may delete from a read-only folder: the removal runs as nobody,
    // who then owns the tree.
    const bool asRoot = ::geteuid() == 0;
    if (asRoot) {
        // The empty name is the temporary root itself, which the unprivileged user must also be
        // able to pass through.
        for (const char *name : {"", "locked", "locked/inner", "locked/inner/file"})
            ASSERT_EQ(::chown(QFile::encodeName(at(QLatin1String(name))).constData(), 65534, 65534), 0) << name;
    }
    // The ids are dropped in a child, so the test process keeps its own for the cleanup.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first: after setuid the process may no longer change it.
        if (asRoot && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(2);
        ::_exit(removePath(at(QStringLiteral("locked"))) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_TRUE(QFile::exists(at(QStringLiteral("locked/inner/file"))));
    // Write permission comes back so that the temporary folder can be deleted with its contents.
    QFile::setPermissions(at(QStringLiteral("locked/inner")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}
