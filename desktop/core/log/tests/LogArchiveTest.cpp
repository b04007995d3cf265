/*
 * Writes real archives from a small tree of log files and reads them back to compare names, order
 * and content. The fixture mixes files that belong in a report with a symbolic link and
 * configuration files that must stay out. Further cases check the archive's rights, the replacing
 * of an earlier file, and that a failure reports its reason. The unreadable file is tested in a
 * forked child, which sends its result back through a pipe.
 */
#include "log/LogArchive.h"

#include "QtPrinters.h"
#include "TestSupport.h"
#include "ZipEntries.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tavrine;
using tavrine::test::TempDataDir;
using tavrine::test::writeFile;

namespace {

// Every entry of a ZIP file with its content, in archive order; each one
// compressed.
QList<QPair<QString, QByteArray>> readZip(const QString &path)
{
    QList<QPair<QString, QByteArray>> entries;
    for (const test::ZipEntry &entry : test::zipEntries(path)) {
        // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return
        // void.
        EXPECT_EQ(entry.method, ZIP_CM_DEFLATE) << entry.name.toStdString();
        entries.append({entry.name, entry.data});
    }
    return entries;
}

// Googletest builds a new fixture for each test, so every test starts from its own tree. Of the
// files under logs, three may be packed: app.log, .hidden and old/core-console.log.
class LogArchiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Two log folders as the report action names them.
        ASSERT_TRUE(writeFile(dir.file(QStringLiteral("logs/app.log")), "[05.03 14:03:09] [CORE]: up\n"));
        ASSERT_TRUE(writeFile(dir.file(QStringLiteral("logs/.hidden")), "h"));
        ASSERT_TRUE(writeFile(dir.file(QStringLiteral("logs/old/core-console.log")), "console"));
        ASSERT_TRUE(writeFile(dir.file(QStringLiteral("elsewhere.txt")), "outside"));
        ASSERT_TRUE(QFile::link(dir.file(QStringLiteral("elsewhere.txt")), dir.file(QStringLiteral("logs/link.log"))));
        ASSERT_TRUE(writeFile(dir.file(QStringLiteral("svc/service.log")), "svc"));
        // The engine's last configuration and what an interrupted save of it
        // left: credentials in the clear, never packed.
        ASSERT_TRUE(writeFile(dir.file(QStringLiteral("logs/last-config.json")), "{\"id\":\"secret\"}"));
        ASSERT_TRUE(writeFile(dir.file(QStringLiteral("logs/last-config.json.Ab12Cd")), "{\"id\":\"older\"}"));
    }

    // SetUp() does not create the out folder. A test has to make it first, with mkpath() or by
    // writing a file there.
    QString zipPath() const { return dir.file(QStringLiteral("out/Tavrine-report.zip")); }

    TempDataDir dir;
};

} // namespace

TEST_F(LogArchiveTest, ListsExactlyTheSummaryAndTheFoldersFiles)
{
    QDir().mkpath(QFileInfo(zipPath()).absolutePath());
    // A leftover message must be cleared by a successful call, or a caller could take it for a new
    // failure.
    QString error = QStringLiteral("stale");
    const QMap<QString, QString> folders {
        {QStringLiteral("service"), dir.file(QStringLiteral("svc"))},
        {QStringLiteral("app"), dir.file(QStringLiteral("logs"))},
        {QStringLiteral("zzz"), dir.file(QStringLiteral("no-such-folder"))},
    };
    ASSERT_TRUE(writeLogArchive(zipPath(), QStringLiteral("Версия 0.1\n"), folders, &error));
    EXPECT_TRUE(error.isEmpty());

    const auto entries = readZip(zipPath());
    // QMap sorts by key, so app comes before service although it was inserted second, and the
    // missing zzz folder adds nothing. Within a folder the paths are sorted, and "." comes before
    // letters, which puts .hidden first.
    const QList<QPair<QString, QByteArray>> expected {
        {QStringLiteral("summary.txt"), QStringLiteral("Версия 0.1\n").toUtf8()},
        {QStringLiteral("app/.hidden"), "h"},
        {QStringLiteral("app/app.log"), "[05.03 14:03:09] [CORE]: up\n"},
        {QStringLiteral("app/old/core-console.log"), "console"},
        {QStringLiteral("service/service.log"), "svc"},
    };
    EXPECT_EQ(entries, expected);
}

TEST_F(LogArchiveTest, TheArchiveIsOwnerOnlyWhateverTheUmaskOrTheFileItReplaces)
{
    QDir().mkpath(QFileInfo(zipPath()).absolutePath());
    for (const bool replacing : {false, true}) {
        if (replacing) {
            ASSERT_TRUE(writeFile(zipPath(), "an older report"));
            ASSERT_TRUE(QFile::setPermissions(zipPath(), QFileDevice::Permissions(0x6644)));
        }
        const mode_t before = ::umask(022);
        const bool written = writeLogArchive(zipPath(), QStringLiteral("s"),
                                             {{QStringLiteral("app"), dir.file(QStringLiteral("logs"))}});
        ::umask(before);
        ASSERT_TRUE(written);
        struct stat st { };
        ASSERT_EQ(::stat(QFile::encodeName(zipPath()).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << (replacing ? "replacing" : "new");
        // The summary and the three files from logs that may be packed.
        EXPECT_EQ(readZip(zipPath()).size(), 4);
    }
}

TEST_F(LogArchiveTest, ReplacesAnEarlierFile)
{
    // The old content is no ZIP file; it is cut to nothing before libzip opens the path, so it is
    // never parsed.
    ASSERT_TRUE(writeFile(zipPath(), "old junk that is no zip"));
    ASSERT_TRUE(writeLogArchive(zipPath(), QStringLiteral("s"), {}));
    EXPECT_EQ(readZip(zipPath()).size(), 1);
}

TEST_F(LogArchiveTest, UnwritableTargetFailsWithTheGenericText)
{
    // A file stands where the path needs a folder, so the target cannot even be opened. That step
    // sets no message of its own, which leaves the general text.
    ASSERT_TRUE(writeFile(dir.file(QStringLiteral("blocked")), "a file, not a folder"));
    QString error;
    EXPECT_FALSE(writeLogArchive(dir.file(QStringLiteral("blocked/report.zip")), QStringLiteral("s"), {}, &error));
    EXPECT_EQ(error, QStringLiteral("Unable to write log archive"));
}

// Root reads any file, so the unreadable case runs in a child that has
// dropped to an unprivileged user.
TEST_F(LogArchiveTest, UnreadableFileLeavesNoArchive)
{
    // The name sorts last in its folder, so the other entries have already been added when this
    // one fails, and the half-built archive must be dropped.
    const QString secret = dir.file(QStringLiteral("logs/zz-private.log"));
    ASSERT_TRUE(writeFile(secret, "not for you"));
    ASSERT_TRUE(QFile::setPermissions(secret, QFileDevice::Permissions()));
    // The unprivileged child has to enter these folders and create the report in the top one.
    for (const QString &d : {dir.path(), dir.file(QStringLiteral("logs")), dir.file(QStringLiteral("logs/old"))})
        QFile::setPermissions(d, QFileDevice::Permissions(0x7777));
    const QString out = dir.file(QStringLiteral("report.zip"));
    const QMap<QString, QString> folders {{QStringLiteral("app"), dir.file(QStringLiteral("logs"))}};

    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeFds[0]);
        // The group is dropped first: once the user is no longer root, the process may not change
        // its group. Started without root, the child simply keeps its user, who cannot read a file
        // of mode 0 either.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(2);
        QString error;
        const bool ok = writeLogArchive(out, QStringLiteral("s"), folders, &error);
        const QByteArray report = (ok ? "ok:" : "failed:") + error.toUtf8();
        (void)!write(pipeFds[1], report.constData(), size_t(report.size()));
        // Skips destructors and exit handlers, so the child does not tear down its copy of the
        // fixture or of the test framework.
        _exit(0);
    }
    // While the parent holds its own write end open, read() never reports the end of the data and
    // the loop below would hang.
    close(pipeFds[1]);
    QByteArray report;
    char buf[512];
    ssize_t n;
    while ((n = read(pipeFds[0], buf, sizeof buf)) > 0)
        report.append(buf, n);
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child could not drop privileges";

    // The system's text shows that the error comes from opening the file itself, not from the
    // general fallback.
    EXPECT_EQ(report, QByteArray("failed:Permission denied"));
    EXPECT_FALSE(QFileInfo::exists(out));
}

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
