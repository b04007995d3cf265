// Installing an update from the loopback update folder: the installed
// AppImage in a temporary data home replaced in one step and restarted
// with the old process's id, a distribution package handed to a fake
// pkexec from a private folder, and every refusal leaving the program as
// it was.
#include "UpdateSite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace tavrine;
using namespace tavrine::test;

namespace {

// A program that writes its arguments and environment into a folder.
QByteArray recorder(const QString &dir)
{
    // The arguments are written under a temporary name and then renamed, so whoever sees args sees
    // it complete. The environment is written afterwards and directly, so its existence alone
    // doesn't mean it is ready. Only the numbered %1 is replaced by arg(); printf's %s stays.
    return QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1/args.tmp' && mv '%1/args.tmp' '%1/args'\n"
                          "env > '%1/env'\n")
        .arg(dir)
        .toUtf8();
}

class UpdaterInstall : public UpdaterFixture {
protected:
    // The base SetUp must run first: it builds the site and sets the platform defaults that the
    // lines below add to. The pid is a fixed number so that the restart argument can be compared
    // literally.
    void SetUp() override
    {
        UpdaterFixture::SetUp();
        ASSERT_TRUE(home.isValid());
        dataHome = std::make_unique<EnvOverride>("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
        installed = home.filePath(QStringLiteral("data/Tavrine/Tavrine.AppImage"));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(installed).path()));
        ASSERT_TRUE(writeFile(installed, "old program"));
        updater.platform.installedAppImage = [this] { return installed; };
        updater.pid = 4242;
        newProgram = recorder(home.path());
    }

    // Publishes version 2.8.0 with this file and digest, and checks.
    void publish(const QByteArray &file, const QString &digest, const QString &version = QStringLiteral("2.8.0"))
    {
        // The file name stays the same whatever version is given, so a manifest can announce an
        // older version while the request counts still look at one path. The digest argument
        // applies to the AppImage alone: the deb entry always carries the right one, so package
        // tests differ only in what happens after the download.
        site->files.insert(QStringLiteral("/updates/linux/Tavrine-2.8.0.AppImage"), HttpAnswer {200, file});
        serveManifest({{"version", version},
                       {"file", "Tavrine-2.8.0.AppImage"},
                       {"sha256", digest},
                       {"size", file.size()},
                       {"packages",
                        QJsonObject {{"deb", QJsonObject {{"file", "tavrine_2.8.0_amd64.deb"},
                                                          {"sha256", sha256Hex(file)},
                                                          {"size", file.size()}}}}}});
        site->files.insert(QStringLiteral("/updates/linux/tavrine_2.8.0_amd64.deb"), HttpAnswer {200, file});
        checkAndWait();
    }

    QString recorded(const QString &name) const { return QString::fromUtf8(readFile(home.filePath(name))); }

    QTemporaryDir home;
    std::unique_ptr<EnvOverride> dataHome;
    QString installed;
    QByteArray newProgram;
};

// Follows the whole successful way: digest check, .part file, rename, version file, then a
// detached process started with the old pid.
TEST_F(UpdaterInstall, TheInstalledAppImageIsReplacedAndRestartedAfterThisProcess)
{
    // The first three are what a running AppImage has in its environment, pointing into its own
    // mount. The new copy must not inherit them, while an unrelated variable must pass through.
    EnvOverride appImage("APPIMAGE", installed.toUtf8());
    EnvOverride appDir("APPDIR", "/tmp/.mount_Tavrine");
    EnvOverride libraries("LD_LIBRARY_PATH", "/tmp/.mount_Tavrine/usr/lib");
    EnvOverride kept("TAVRINE_KEPT", "yes");
    // Upper case on purpose: the digest pattern accepts both cases, and downloaded() lowercases
    // the expected value before it compares.
    publish(newProgram, sha256Hex(newProgram).toUpper());
    ASSERT_EQ(updater.state(), QStringLiteral("available"));

    QSignalSpy quit(&updater, &Updater::quitRequested);
    double highest = 0;
    QObject::connect(&updater, &Updater::changed, [&] { highest = qMax(highest, updater.progress()); });
    updater.install();
    ASSERT_TRUE(quit.wait(20000)) << updater.error().toStdString();

    EXPECT_EQ(readFile(installed), newProgram);
    // Qt keeps permissions as one hex digit each for owner, current user, group and others, hence
    // a hex mask. Mode 0755 reads as 0x7755 here, because the test's user is also the owner.
    EXPECT_EQ(QFileInfo(installed).permissions() & 0x7777,
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser | QFile::WriteUser
                  | QFile::ExeUser | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    // The rename turns the .part file into the program, so nothing may be left under that name.
    EXPECT_FALSE(QFile::exists(installed + QStringLiteral(".part")));
    EXPECT_FALSE(QFile::exists(installed + QStringLiteral(".old")));
    EXPECT_EQ(readFile(QFileInfo(installed).path() + QStringLiteral("/version")), "2.8.0");
    EXPECT_DOUBLE_EQ(highest, 1.0);
    EXPECT_EQ(updater.state(), QStringLiteral("downloading")) << "success ends in the restart, not in a state";

    // The new process is detached and runs on its own time, so quitRequested doesn't mean that it
    // has written anything yet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(home.filePath(QStringLiteral("args"))); }, 10000));
    EXPECT_EQ(recorded(QStringLiteral("args")), QStringLiteral("--restart-after\n4242\n"));
    // The recorder writes env after args, so this waits for a known variable in it and not just
    // for the file.
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorded(QStringLiteral("env")).contains("TAVRINE_KEPT"); }, 5000));
    const QString env = recorded(QStringLiteral("env"));
    for (const char *gone : {"APPIMAGE=", "APPDIR=", "LD_LIBRARY_PATH="})
        EXPECT_FALSE(env.contains(QLatin1String(gone))) << gone;
}

// All four cases end with the same error text. The number of downloads is what tells a refusal
// before the fetch from one after it.
TEST_F(UpdaterInstall, RefusalsLeaveTheProgramUnchanged)
{
    const QByteArray tampered = newProgram + "\nrm -rf ~\n";
    // Only the first digest is well formed, so only that case reaches the comparison in
    // downloaded(). The others stop in install(), which wants exactly 64 hex digits: one is empty,
    // one has 40 characters, and one has the right length but consists of z.
    const struct {
        const char *name;
        QByteArray served;
        QString digest;
        bool downloads;
    } cases[] = {
        {"body differs from its digest", tampered, sha256Hex(newProgram), true},
        {"digest missing", newProgram, QString(), false},
        {"digest cut short", newProgram, sha256Hex(newProgram).left(40), false},
        {"digest not hex", newProgram, QString(64, QLatin1Char('z')), false},
    };
    for (const auto &c : cases) {
        // Requests add up over the cases, so each one is judged by the difference: 1 if the file
        // was fetched, 0 if install() refused first.
        const int before = site->requestsFor(QStringLiteral("/updates/linux/Tavrine-2.8.0.AppImage"));
        publish(c.served, c.digest);
        updater.install();
        // Returns at once for the cases refused in install(), where the state is already "failed".
        waitWhileDownloading();
        EXPECT_EQ(updater.state(), QStringLiteral("failed")) << c.name;
        EXPECT_EQ(updater.error(), QStringLiteral("checksum mismatch")) << c.name;
        EXPECT_EQ(site->requestsFor(QStringLiteral("/updates/linux/Tavrine-2.8.0.AppImage")) - before,
                  c.downloads ? 1 : 0)
            << c.name;
        EXPECT_EQ(readFile(installed), "old program") << c.name;
        // The body's digest is compared in memory before anything is written, so a mismatch
        // doesn't even create the .part file.
        EXPECT_FALSE(QFile::exists(installed + QStringLiteral(".part"))) << c.name;
    }
}

// install() accepts the state "failed" so that the user can retry, which is why it has to compare
// the versions again itself.
TEST_F(UpdaterInstall, RetryAfterAFailedCheckNeverInstallsAnOlderVersion)
{
    // 2.7.3 is older than the running 2.7.21 only when the parts are compared as numbers; as text
    // it would be the greater one.
    publish(newProgram, sha256Hex(newProgram), QStringLiteral("2.7.3"));
    ASSERT_EQ(updater.state(), QStringLiteral("upToDate"));
    // With no files every path answers 404. The second check fails, but version() still holds
    // 2.7.3 from the first, and that is the state a retry starts from.
    site->files.clear();
    checkAndWait();
    ASSERT_EQ(updater.state(), QStringLiteral("failed"));
    ASSERT_EQ(updater.version(), QStringLiteral("2.7.3"));

    updater.install();
    waitWhileDownloading();
    EXPECT_EQ(updater.state(), QStringLiteral("failed"));
    EXPECT_EQ(updater.error(), QStringLiteral("no newer version to install"));
    EXPECT_EQ(site->requestsFor(QStringLiteral("/updates/linux/Tavrine-2.8.0.AppImage")), 0);
    EXPECT_EQ(readFile(installed), "old program");
}

// isPackaged is asked in replaceAppImage(), after the download and its digest check. The file is
// therefore fetched, and the refusal comes just before the first write.
TEST_F(UpdaterInstall, APortableCopyDownloadsButIsNotReplaced)
{
    updater.platform.isPackaged = [] { return false; };
    publish(newProgram, sha256Hex(newProgram));
    EXPECT_TRUE(updater.installsByItself());
    updater.install();
    waitWhileDownloading();
    EXPECT_EQ(updater.error(), QStringLiteral("not installed"));
    EXPECT_EQ(readFile(installed), "old program");
}

// Headless mode changes only the last step: the program is replaced as usual, then restart() emits
// quitRequested and returns before it builds a process.
TEST_F(UpdaterInstall, HeadlessOnlyAsksToQuit)
{
    updater.setHeadless(true);
    publish(newProgram, sha256Hex(newProgram));
    QSignalSpy quit(&updater, &Updater::quitRequested);
    updater.install();
    ASSERT_TRUE(quit.wait(20000)) << updater.error().toStdString();
    EXPECT_EQ(readFile(installed), newProgram);
    // A wrongly started copy would need a moment to write args, so its absence means something
    // only after a pause.
    QTest::qWait(300);
    EXPECT_FALSE(QFile::exists(home.filePath(QStringLiteral("args")))) << "a new instance was started";
}

// Runs the package branch four times with a scripted exit status and output. It checks what pkexec
// received, which error the user sees and that the package is removed afterwards.
TEST_F(UpdaterInstall, APackageGoesToPkexecFromAPrivateFolder)
{
    const QString bin = home.filePath(QStringLiteral("bin"));
    ASSERT_TRUE(QDir().mkpath(bin));
    // The fake records the digest of the file it was given, the mode of its
    // folder and its arguments, then answers as the test says.
    const QString pkexec = bin + QStringLiteral("/pkexec");
    // The arguments are "dpkg -i <path>", so $3 is the package. Digest and folder mode must be
    // recorded while the script runs, because packageFinished() deletes the folder. With a text
    // given it prints two lines, to show that only the last one becomes the error.
    ASSERT_TRUE(writeFile(pkexec, QStringLiteral("#!/bin/sh\n"
                                                 "sha256sum \"$3\" | cut -d' ' -f1 > '%1/hash'\n"
                                                 "stat -c %a \"$(dirname \"$3\")\" > '%1/mode'\n"
                                                 "echo \"$@\" > '%1/pkexec-args'\n"
                                                 "if [ -s '%1/answer-text' ]; then\n"
                                                 "  echo 'Selecting previously unselected package.'\n"
                                                 "  echo \"dpkg: error: $(cat '%1/answer-text')\"\n"
                                                 "fi\n"
                                                 "exit $(cat '%1/answer')\n")
                                      .arg(home.path())
                                      .toUtf8()));
    // The search for pkexec on PATH accepts only executable files.
    QFile::setPermissions(pkexec, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The folder goes in front so that the fake is found first. The rest of PATH stays because the
    // script itself needs sha256sum, stat and cut.
    EnvOverride path("PATH", (bin + QLatin1Char(':') + qEnvironmentVariable("PATH")).toUtf8());
    updater.platform.packageKind = [] { return QStringLiteral("deb"); };
    const QString program = home.filePath(QStringLiteral("tavrine"));
    ASSERT_TRUE(writeFile(program, newProgram));
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // With a package kind set, restart() starts this program and not the AppImage. It is a
    // recorder too, so the restart can be checked at the end.
    updater.platform.packagedProgram = program;

    // 126 gives its own message whatever was printed. Otherwise the last output line is the error,
    // and without output the exit status is named. The dismissed prompt comes first, so that the
    // checks after the loop also show that later cases leave declinedVersion alone.
    const struct {
        const char *exit;
        const char *text; // what the package manager prints, empty: nothing
        const char *error;
    } cases[] = {{"126", "broken", "no password given"},
                 {"1", "broken", "dpkg: error: broken"},
                 {"2", "", "the package manager ended with exit status 2"},
                 {"0", "broken", ""}};
    for (const auto &c : cases) {
        writeFile(home.filePath(QStringLiteral("answer")), c.exit);
        writeFile(home.filePath(QStringLiteral("answer-text")), c.text);
        // Without this a case in which pkexec didn't run could pass with the digest left by the
        // case before.
        QFile::remove(home.filePath(QStringLiteral("hash")));
        publish(newProgram, sha256Hex(newProgram));
        QSignalSpy quit(&updater, &Updater::quitRequested);
        updater.install();
        // Success leaves the state at "downloading", so waiting for another state would run into
        // the timeout. The quit request is the sign of success.
        if (QByteArray(c.exit) == "0") {
            ASSERT_TRUE(quit.wait(20000)) << updater.error().toStdString();
            EXPECT_EQ(updater.state(), QStringLiteral("downloading"));
        } else {
            waitWhileDownloading();
            EXPECT_EQ(updater.error(), QString::fromLatin1(c.error)) << c.exit;
        }

        EXPECT_EQ(recorded(QStringLiteral("hash")).trimmed(), sha256Hex(newProgram)) << c.exit;
        // Only the owner may enter the folder, so no other user can swap the package between its
        // digest check and the package manager reading it.
        EXPECT_EQ(recorded(QStringLiteral("mode")).trimmed(), QStringLiteral("700")) << c.exit;
        // The fake's echo joins its arguments with spaces. The split gives three parts as long as
        // the temporary path has no space in it.
        const QStringList args = recorded(QStringLiteral("pkexec-args")).trimmed().split(QLatin1Char(' '));
        ASSERT_EQ(args.size(), 3) << c.exit;
        EXPECT_EQ(args.mid(0, 2), (QStringList {QStringLiteral("dpkg"), QStringLiteral("-i")}));
        EXPECT_EQ(QFileInfo(args[2]).fileName(), QStringLiteral("update.deb"));
        // The folder is dropped before the error is set or the restart begins, so the file is
        // already gone when the waits above return.
        EXPECT_FALSE(QFile::exists(args[2])) << "the package stays after the package manager ended";
    }
    // Set by the 126 case and still there after a later install of the same version succeeded:
    // install() doesn't look at it, only the automatic install is held back.
    EXPECT_EQ(updater.declinedVersion, QStringLiteral("2.8.0"));
    EXPECT_FALSE(updater.installsByItself()) << "the dismissed prompt would come back for the same version";
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(home.filePath(QStringLiteral("args"))); }, 10000));
    EXPECT_EQ(recorded(QStringLiteral("args")), QStringLiteral("--restart-after\n4242\n"));
}

// In both cases no package manager ran, so the verified package must outlive the failure and the
// message must say where it is.
TEST_F(UpdaterInstall, WithoutAWorkingPkexecThePackageIsKeptForTheUser)
{
    const QString bin = home.filePath(QStringLiteral("bin"));
    ASSERT_TRUE(QDir().mkpath(bin));
    updater.platform.packageKind = [] { return QStringLiteral("deb"); };
    const struct {
        const char *name;
        QByteArray pkexec; // empty: none on the search path
        QString error;
    } cases[] = {
        {"no pkexec", {}, QStringLiteral("no pkexec: install %1 by hand")},
        // Found and executable, but exec fails: its interpreter is missing.
        {"pkexec can't start", "#!/nonexistent/interpreter\n",
         QStringLiteral("can't start pkexec: install %1 by hand")},
    };
    for (const auto &c : cases) {
        const QString pkexec = bin + QStringLiteral("/pkexec");
        QFile::remove(pkexec);
        if (!c.pkexec.isEmpty()) {
            ASSERT_TRUE(writeFile(pkexec, c.pkexec));
            QFile::setPermissions(pkexec, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        // Only this folder is searched, so a pkexec installed on the test machine can't be found.
        EnvOverride path("PATH", bin.toUtf8());
        publish(newProgram, sha256Hex(newProgram));
        updater.install();
        waitWhileDownloading();

        ASSERT_EQ(updater.state(), QStringLiteral("failed")) << c.name;
        // The folder name is random, so the path is taken out of the message first. The whole
        // message is then compared with that path filled in.
        const QString package =
            QRegularExpression(QStringLiteral(" (/\\S+/update\\.deb) ")).match(updater.error()).captured(1);
        ASSERT_FALSE(package.isEmpty()) << c.name << ": " << updater.error().toStdString();
        EXPECT_EQ(updater.error(), c.error.arg(package)) << c.name;
        EXPECT_EQ(sha256Hex(readFile(package)), sha256Hex(newProgram)) << c.name << ": the package is gone";
        // Automatic removal was switched off to keep the package for the user, so the test has to
        // delete the folder itself.
        QDir(QFileInfo(package).path()).removeRecursively();
    }
}

// An AppImage installs by itself whatever the other two say. A package, which needs the password
// prompt, does so only outside game mode and when the offered version wasn't declined. Having
// declined 2.7.99 doesn't hold back 2.8.0.
TEST_F(UpdaterInstall, WhoInstallsByItself)
{
    const struct {
        const char *kind;
        bool gameMode;
        const char *declined;
        bool byItself;
    } cases[] = {
        {"", true, "2.8.0", true},
        {"deb", false, "", true},
        {"rpm", true, "", false},
        {"deb", false, "2.8.0", false},
        {"deb", false, "2.7.99", true},
    };
    // The version is enough here: nothing is downloaded, and the declined version is compared with
    // this one.
    serveManifest({{"version", "2.8.0"}});
    checkAndWait();
    for (const auto &c : cases) {
        const QString kind = QString::fromLatin1(c.kind);
        // Copied out of the table because the functions stored in platform keep their own values
        // beyond this pass of the loop.
        const bool gameMode = c.gameMode;
        updater.platform.packageKind = [kind] { return kind; };
        updater.platform.gameMode = [gameMode] { return gameMode; };
        updater.declinedVersion = QString::fromLatin1(c.declined);
        EXPECT_EQ(updater.installsByItself(), c.byItself) << c.kind << " " << c.gameMode << " " << c.declined;
    }
}

} // namespace
