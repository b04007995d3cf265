/*
 * Checks the entry text, its quoting and the files written for the desktop by running the real
 * functions against temporary folders. The fixture points the XDG variables into a temporary
 * directory, and FakeTools puts recording scripts first on PATH, so the tools' calls can be read
 * back from a log. Entries are judged by parsing their Exec lines with readExec(), a reader
 * written separately from execQuoted(), and comparing the arguments with the path that went in.
 * Tools start detached, so tests poll for expected calls and sleep before claiming that none came.
 */
#include "platform/WindowsSystem.h"

#include "log/AppLog.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tavrine;
namespace ws = tavrine::WindowsSystem;
using tavrine::test::EnvOverride;
using tavrine::test::readFile;
using tavrine::test::writeFile;

namespace {

// The Exec value read back the way the desktop entry format says: the
// string escapes first, then the quoting rule. Returns the arguments.
QStringList readExec(const QString &value)
{
    // First pass: undo the string escapes, which turns each doubled backslash into one and leaves
    // the quoting for the second pass.
    QString unescaped;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == QLatin1Char('\\') && i + 1 < value.size()) {
            // Advancing here consumes both characters, so the second backslash of a pair cannot
            // begin another escape.
            const QChar next = value[++i];
            if (next == QLatin1Char('s'))
                unescaped += QLatin1Char(' ');
            else if (next == QLatin1Char('n'))
                unescaped += QLatin1Char('\n');
            else if (next == QLatin1Char('\\'))
                unescaped += QLatin1Char('\\');
            else
                return {QStringLiteral("<bad escape>")};
            continue;
        }
        unescaped += value[i];
    }
    QStringList args;
    QString current;
    bool quoted = false;
    // Set once an argument has begun, even by an opening quote alone. So "" counts as an empty
    // argument, while a run of spaces adds none.
    bool any = false;
    for (qsizetype i = 0; i < unescaped.size(); ++i) {
        const QChar c = unescaped[i];
        // Only a doubled "%" is folded into one. A single one stays as it is, so the field code %u
        // comes back as the argument "%u".
        const bool percentPair =
            c == QLatin1Char('%') && i + 1 < unescaped.size() && unescaped[i + 1] == QLatin1Char('%');
        if (quoted) {
            // Inside quotes a backslash makes the next character literal; an escaped quote
            // therefore does not end the argument.
            if (c == QLatin1Char('\\') && i + 1 < unescaped.size()) {
                current += unescaped[++i];
            } else if (percentPair) {
                current += c;
                ++i;
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                current += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = any = true;
        } else if (c == QLatin1Char(' ')) {
            if (any)
                args << current;
            current.clear();
            any = false;
        } else if (percentPair) {
            current += c;
            any = true;
            ++i;
        } else {
            current += c;
            any = true;
        }
    }
    // The last argument has no space after it to push it into the list.
    if (any)
        args << current;
    return args;
}

// Returns the value of the Exec line numbered from 0: 0 is the entry's own, 1 the uninstall
// action's. Only lines starting with "Exec=" advance the counter, because the && skips the
// increment for the others. Empty when there are too few such lines.
QString execLine(const QString &text, int which = 0)
{
    int seen = 0;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("Exec=")) && seen++ == which)
            return line.mid(5);
    }
    return QString();
}

// A folder of fake desktop tools on PATH that record their arguments.
class FakeTools {
public:
    // The scripts' folder comes first, so findExecutable() picks them over real tools; the system
    // folders stay behind it for programs such as desktop-file-validate.
    FakeTools()
        : m_path("PATH", QFile::encodeName(m_dir.path()) + ":/usr/bin:/bin")
    {
        for (const char *tool : {"xdg-mime", "update-desktop-database"}) {
            const QString script = m_dir.filePath(QString::fromLatin1(tool));
            // Each script appends one line to the log: its own name, then its arguments joined by
            // spaces.
            writeFile(script, QByteArray("#!/bin/sh\necho \"") + tool + " $*\" >> " + QFile::encodeName(log()) + "\n");
            // Without the execute permission findExecutable() would pass the script over.
            QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        }
    }
    QString log() const { return m_dir.filePath(QStringLiteral("calls.log")); }
    // Detached starts: wait until `lines` calls were recorded.
    QStringList calls(int lines) const
    {
        // Up to 200 looks, 10 ms apart, so about two seconds at most.
        for (int i = 0; i < 200; ++i) {
            const QStringList got = QString::fromUtf8(readFile(log())).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            // Returns as soon as enough lines are there, so this alone does not prove that no
            // further call follows.
            if (got.size() >= lines)
                return got;
            QThread::msleep(10);
        }
        // Out of time: whatever was recorded is returned, and the caller's comparison shows what
        // is missing.
        return QString::fromUtf8(readFile(log())).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    // Must be declared before m_path, whose value is built from this folder's path; members are
    // initialised in declaration order.
    QTemporaryDir m_dir;
    EnvOverride m_path;
};

// Gives each test its own data and configuration folders and no APPIMAGE, so the program starts
// out as not packaged. m_root has to stay the first member, since the overrides after it take
// their paths from it. Tests that need a packaged program call runAsInstalledAppImage().
class DesktopEntryTest : public ::testing::Test {
protected:
    DesktopEntryTest()
        : m_data("XDG_DATA_HOME", QFile::encodeName(m_root.filePath(QStringLiteral("data"))))
        , m_config("XDG_CONFIG_HOME", QFile::encodeName(m_root.filePath(QStringLiteral("config"))))
    {
        m_appImage.emplace("APPIMAGE", std::nullopt);
    }

    // Puts an "AppImage" at the installed place and runs as it.
    void runAsInstalledAppImage()
    {
        // The file has to exist, since isPackagedFor() compares canonical paths and those are
        // empty for a missing file.
        writeFile(ws::installedAppImage(), "#!/bin/sh\n");
        m_appImage.reset();
        m_appImage.emplace("APPIMAGE", QFile::encodeName(ws::installedAppImage()));
    }

    QTemporaryDir m_root;
    EnvOverride m_data;
    EnvOverride m_config;
    // Optional so that a test can swap the value halfway through.
    std::optional<EnvOverride> m_appImage;
};

} // namespace

TEST(DesktopFolders, FollowXdgVariablesAndHome)
{
    EnvOverride home("HOME", "/home/u");
    {
        // One variable is unset and the other set but empty; both must lead below the home folder.
        EnvOverride data("XDG_DATA_HOME", std::nullopt);
        EnvOverride config("XDG_CONFIG_HOME", "");
        EXPECT_EQ(ws::desktopEntryPath(), QStringLiteral("/home/u/.local/share/applications/tavrine.desktop"));
        EXPECT_EQ(ws::iconPath(), QStringLiteral("/home/u/.local/share/icons/hicolor/256x256/apps/tavrine.png"));
        EXPECT_EQ(ws::autostartPath(), QStringLiteral("/home/u/.config/autostart/tavrine.desktop"));
        EXPECT_EQ(ws::installedAppImage(), QStringLiteral("/home/u/.local/share/Tavrine/Tavrine.AppImage"));
    }
    {
        EnvOverride data("XDG_DATA_HOME", "");
        EXPECT_EQ(ws::desktopEntryPath(), QStringLiteral("/home/u/.local/share/applications/tavrine.desktop"));
    }
    EnvOverride data("XDG_DATA_HOME", "/x");
    EXPECT_EQ(ws::desktopEntryPath(), QStringLiteral("/x/applications/tavrine.desktop"));
}

TEST(ExecQuoting, OddPathsReadBackAsOneArgumentAndNothingMore)
{
    // Between them the paths hold a space, both kinds of quotes, a backtick, "$", backslashes, and
    // "%" both alone and in what look like field codes. The last one contains \s and \n as plain
    // characters, which a missing round of doubling would turn into a space and a line break.
    const QString odd[] = {
        QStringLiteral("/opt/Tavrine/Tavrine.AppImage"),
        QStringLiteral("/home/u/My Apps/Tavrine.AppImage"),
        QStringLiteral("/home/u/a \"b\" `c` $HOME \\d/Tavrine"),
        QStringLiteral("/home/u/100%/%u %f %1 %3/Tavrine"),
        QStringLiteral("/home/u/it's here/Tavrine"),
        QStringLiteral("/home/u/\\s\\n/Tavrine"),
    };
    for (const QString &path : odd) {
        const QString text = ws::entry(path, QStringLiteral("%u"), true);
        ASSERT_FALSE(text.isEmpty()) << path.toStdString();
        // Comparing whole lists also catches a path that splits into several arguments or swallows
        // the one after it.
        EXPECT_EQ(readExec(execLine(text, 0)), (QStringList {path, QStringLiteral("%u")})) << path.toStdString();
        EXPECT_EQ(readExec(execLine(text, 1)), (QStringList {path, QStringLiteral("--uninstall")}))
            << path.toStdString();
    }
    // The desktop entry format's own example: each of \ " ` $ gets its backslash,
    // written twice because of the string escapes.
    EXPECT_EQ(ws::execQuoted(QStringLiteral("/a b\\\"`$")), QStringLiteral("\"/a b\\\\\\\\\\\\\"\\\\`\\\\$\""));
}

TEST(ExecQuoting, LineBreaksAreRefused)
{
    // The first path would add an Exec line of its own if it were written as it stands.
    for (const QString &path :
         {QStringLiteral("/tmp/a\nExec=evil"), QStringLiteral("/tmp/a\rb"), QStringLiteral("/tmp/a") + QChar(0)}) {
        EXPECT_TRUE(ws::execQuoted(path).isEmpty());
        // The refusal has to carry through to entry(), whose callers test for empty text before
        // they write.
        EXPECT_TRUE(ws::entry(path, QStringLiteral("%u"), true).isEmpty());
    }
}

TEST(EntryText, DesktopAndAutostartLines)
{
    // The Icon line is built from the data folder, so that is fixed to a known value.
    EnvOverride data("XDG_DATA_HOME", "/d");
    const QStringList desktop =
        ws::entry(QStringLiteral("/p/Tavrine"), QStringLiteral("%u"), true).split(QLatin1Char('\n'));
    ASSERT_EQ(desktop.size(), 21); // twenty lines, each ending with a line feed
    EXPECT_TRUE(desktop.last().isEmpty());
    EXPECT_EQ(desktop[0], QStringLiteral("[Desktop Entry]"));
    // Index 7 follows the five fixed lines and the two Comment lines.
    EXPECT_EQ(desktop[7], QStringLiteral("Exec=\"/p/Tavrine\" %u"));
    EXPECT_EQ(desktop[8], QStringLiteral("Icon=/d/icons/hicolor/256x256/apps/tavrine.png"));
    EXPECT_EQ(desktop[13], QStringLiteral("MimeType=x-scheme-handler/tavrine;"));
    // The blank line separates the main group from the action's group.
    EXPECT_TRUE(desktop[15].isEmpty());
    EXPECT_EQ(desktop[16], QStringLiteral("[Desktop Action Uninstall]"));
    EXPECT_EQ(desktop[19], QStringLiteral("Exec=\"/p/Tavrine\" --uninstall"));

    const QString autostart = ws::entry(QStringLiteral("/usr/bin/tavrine"), ws::AutostartArg, false);
    const QStringList lines = autostart.split(QLatin1Char('\n'));
    // Without the scheme part thirteen lines remain, and the final line feed adds an empty
    // fourteenth piece to the split.
    ASSERT_EQ(lines.size(), 14);
    EXPECT_EQ(lines[7], QStringLiteral("Exec=\"/usr/bin/tavrine\" --autostart"));
    EXPECT_FALSE(autostart.contains(QLatin1String("MimeType")));
    EXPECT_FALSE(autostart.contains(QLatin1String("Actions")));
    EXPECT_FALSE(autostart.contains(QLatin1String("[Desktop Action")));
    // A package's entries name the icon the package installs, not one in
    // the user's folders that nothing writes for it.
    EXPECT_EQ(ws::iconFor(QStringLiteral("deb")), QStringLiteral("/usr/share/icons/hicolor/256x256/apps/tavrine.png"));
    EXPECT_EQ(ws::iconFor(QString()), QStringLiteral("/d/icons/hicolor/256x256/apps/tavrine.png"));
}

TEST_F(DesktopEntryTest, WrittenEntryIsValidExecutableAndLeavesOtherFilesAlone)
{
    FakeTools tools;
    const QString apps = ws::dataHome() + QStringLiteral("/applications");
    // Associations of other programs. The fake xdg-mime only records its call, so a change to this
    // file could come only from the code under test.
    const QByteArray mimeapps = "[Default Applications]\ntext/html=firefox.desktop\n"
                                "x-scheme-handler/https=firefox.desktop\n";
    writeFile(m_root.filePath(QStringLiteral("config/mimeapps.list")), mimeapps);
    writeFile(apps + QStringLiteral("/firefox.desktop"), "[Desktop Entry]\nName=Firefox\n");
    writeFile(ws::iconPath(), "old");
    // Qt's flags are hexadecimal digits for owner, user, group and other, so 0x7777 grants
    // everything. The old icon starts out with wider permissions than 0644 to show that the new
    // file does not inherit them.
    QFile::setPermissions(ws::iconPath(), QFileDevice::Permissions(0x7777));

    // Nothing is created at this path; writing an entry does not require the program to exist.
    const QString program = m_root.filePath(QStringLiteral("My \"Apps\" 100%/$x/Tavrine.AppImage"));
    ASSERT_TRUE(ws::writeDesktopEntry(program));

    const QString entryPath = ws::desktopEntryPath();
    // The last digit of 0755 gives others the execute permission, which 0644 would not.
    EXPECT_TRUE(QFileInfo(entryPath).permissions().testFlag(QFileDevice::ExeOther));
    EXPECT_EQ(readExec(execLine(QString::fromUtf8(readFile(entryPath)))),
              (QStringList {program, QStringLiteral("%u")}));
    QProcess validate;
    validate.start(QStringLiteral("desktop-file-validate"), {entryPath});
    // Also fails when desktop-file-validate is not installed, since a process that never started
    // does not finish.
    ASSERT_TRUE(validate.waitForFinished(10000));
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();

    struct stat icon { };
    ASSERT_EQ(::stat(QFile::encodeName(ws::iconPath()).constData(), &icon), 0);
    // The mask 07777 covers the set-id and sticky bits as well, which Qt's permissions do not
    // report.
    EXPECT_EQ(icon.st_mode & 07777, 0644u);
    EXPECT_EQ(readFile(ws::iconPath()), readFile(QStringLiteral(":/qt/qml/Tavrine/resources/tavrine.png")));
    EXPECT_EQ(tools.calls(2),
              (QStringList {QStringLiteral("xdg-mime default tavrine.desktop x-scheme-handler/tavrine"),
                            QStringLiteral("update-desktop-database ") + apps}));
    EXPECT_EQ(readFile(m_root.filePath(QStringLiteral("config/mimeapps.list"))), mimeapps);
    EXPECT_EQ(readFile(apps + QStringLiteral("/firefox.desktop")), QByteArray("[Desktop Entry]\nName=Firefox\n"));
}

TEST_F(DesktopEntryTest, UrlSchemeIsRegisteredOnceForTheInstalledAppImageOnly)
{
    FakeTools tools;
    ws::registerUrlScheme(); // a build folder: nothing
    EXPECT_FALSE(QFileInfo::exists(ws::desktopEntryPath()));

    runAsInstalledAppImage();
    ASSERT_TRUE(ws::isPackaged());
    ws::registerUrlScheme();
    EXPECT_TRUE(QString::fromUtf8(readFile(ws::desktopEntryPath())).contains(ws::execQuoted(ws::installedAppImage())));
    // Waiting here lets both detached tools finish logging before the next step counts calls.
    EXPECT_EQ(tools.calls(2).size(), 2);

    ws::registerUrlScheme(); // already names it: nothing runs again
    // calls(2) would return at once with the two earlier lines, so a wrongly started tool first
    // gets time to write its own.
    QThread::msleep(200);
    EXPECT_EQ(tools.calls(2).size(), 2);

    // An entry naming another program is rewritten.
    writeFile(ws::desktopEntryPath(), "[Desktop Entry]\nExec=\"/elsewhere\" %u\n");
    ws::registerUrlScheme();
    EXPECT_TRUE(QString::fromUtf8(readFile(ws::desktopEntryPath())).contains(ws::execQuoted(ws::installedAppImage())));
    // Two calls from the first registration and two from the rewrite.
    EXPECT_EQ(tools.calls(4).size(), 4);
}

TEST_F(DesktopEntryTest, EntryThatCannotBeWrittenIsLogged)
{
    FakeTools tools;
    runAsInstalledAppImage();
    // A file where the applications folder should be.
    writeFile(ws::dataHome() + QStringLiteral("/applications"), "not a folder");
    // Empties the shared log so the line found below comes from this call.
    AppLog::instance().clear();
    ws::registerUrlScheme();
    EXPECT_TRUE(AppLog::instance().text().contains(QStringLiteral("[INIT] ERROR: url scheme: can't write ")
                                                   + ws::desktopEntryPath()));
    // Gives a tool started by mistake the time to record itself; the log file is then expected to
    // be missing, which reads as empty.
    QThread::msleep(200);
    EXPECT_TRUE(readFile(tools.log()).isEmpty());
}

TEST_F(DesktopEntryTest, PackagedIsTheInstalledAppImageByItsCanonicalPath)
{
    const QString installed = ws::installedAppImage();
    writeFile(installed, "#!/bin/sh\n");
    const QString link = m_root.filePath(QStringLiteral("link.AppImage"));
    const QString copy = m_root.filePath(QStringLiteral("copy.AppImage"));
    QFile::link(installed, link);
    // Same bytes at another path: what counts is where the file lies, not its content.
    QFile::copy(installed, copy);

    EXPECT_TRUE(ws::isPackagedFor(QString(), installed, installed));
    EXPECT_TRUE(ws::isPackagedFor(QString(), link, installed));
    EXPECT_FALSE(ws::isPackagedFor(QString(), copy, installed));
    EXPECT_FALSE(ws::isPackagedFor(QString(), QString(), installed));
    // A package name decides by itself, even with no AppImage path.
    EXPECT_TRUE(ws::isPackagedFor(QStringLiteral("deb"), QString(), installed));

    const QString program = m_root.filePath(QStringLiteral("usr/bin"));
    // The folder must really exist: the marker's path runs through usr/bin/../share, and the
    // system cannot step up from a folder that is not there.
    QDir().mkpath(program);
    writeFile(m_root.filePath(QStringLiteral("usr/share/tavrine/package")), "deb\n");
    EXPECT_EQ(ws::systemPackageFor(QString(), program), QStringLiteral("deb"));
    // The marker is still in place, but a program run from an AppImage does not take its package
    // from it.
    EXPECT_EQ(ws::systemPackageFor(installed, program), QString());
    EXPECT_EQ(ws::systemPackageFor(QString(), m_root.filePath(QStringLiteral("elsewhere"))), QString());
}

TEST_F(DesktopEntryTest, AutostartEntryOnlyForAPackagedProgram)
{
    AppLog::instance().clear();
    ws::setLaunchAtLogin(true); // not packaged: no file, no log line
    EXPECT_FALSE(ws::launchAtLogin());
    EXPECT_TRUE(AppLog::instance().text().isEmpty());

    runAsInstalledAppImage();
    ws::setLaunchAtLogin(true);
    ASSERT_TRUE(ws::launchAtLogin());
    const QString text = QString::fromUtf8(readFile(ws::autostartPath()));
    EXPECT_EQ(readExec(execLine(text)), (QStringList {ws::installedAppImage(), QStringLiteral("--autostart")}));
    // Autostart entries are written with 0644, unlike the menu entry with its 0755.
    EXPECT_FALSE(QFileInfo(ws::autostartPath()).permissions().testFlag(QFileDevice::ExeOwner));

    ws::setLaunchAtLogin(false);
    EXPECT_FALSE(ws::launchAtLogin());

    // Any file there counts, also one the user wrote.
    writeFile(ws::autostartPath(), "hand written");
    EXPECT_TRUE(ws::launchAtLogin());
}

TEST_F(DesktopEntryTest, LinksAtTheEntriesAreReplacedAndWhatTheyLeadToStays)
{
    FakeTools tools;
    runAsInstalledAppImage();
    // The three files the program writes, with the mode each must end up with.
    const struct {
        QString path;
        unsigned mode;
    } files[] = {{ws::desktopEntryPath(), 0755}, {ws::iconPath(), 0644}, {ws::autostartPath(), 0644}};
    // The first round links to existing files, the second to names where nothing exists.
    for (const bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "links to nothing" : "links to files");
        for (size_t i = 0; i < std::size(files); ++i) {
            const QString decoy = m_root.filePath(QStringLiteral("decoy/%1").arg(i));
            // The second round finds the first one's decoys and written files, and a link cannot
            // be created where a file already lies.
            QFile::remove(decoy);
            QFile::remove(files[i].path);
            ASSERT_TRUE(QDir().mkpath(QFileInfo(files[i].path).absolutePath()));
            // In the dangling case the decoy's folder is still created. A write through the link
            // could then succeed and leave a file behind, which the check below would notice.
            ASSERT_TRUE(dangling ? QDir().mkpath(QFileInfo(decoy).absolutePath()) : writeFile(decoy, "decoy"));
            ASSERT_TRUE(QFile::link(decoy, files[i].path));
        }
        ASSERT_TRUE(ws::writeDesktopEntry(ws::installedAppImage()));
        // writeDesktopEntry() covers the entry and the icon; this call writes the third file.
        ws::setLaunchAtLogin(true);
        for (size_t i = 0; i < std::size(files); ++i) {
            SCOPED_TRACE(files[i].path.toStdString());
            const QString decoy = m_root.filePath(QStringLiteral("decoy/%1").arg(i));
            if (dangling)
                EXPECT_FALSE(QFileInfo::exists(decoy));
            else
                EXPECT_EQ(readFile(decoy), QByteArray("decoy"));
            struct stat info { };
            // lstat() looks at the path itself, where stat() would follow a link and report on its
            // target.
            ASSERT_EQ(::lstat(QFile::encodeName(files[i].path).constData(), &info), 0);
            EXPECT_TRUE(S_ISREG(info.st_mode));
            EXPECT_EQ(info.st_mode & 07777, files[i].mode);
        }
        EXPECT_TRUE(readFile(ws::desktopEntryPath()).contains("[Desktop Action Uninstall]"));
        EXPECT_EQ(readFile(ws::iconPath()), readFile(QStringLiteral(":/qt/qml/Tavrine/resources/tavrine.png")));
        EXPECT_TRUE(readFile(ws::autostartPath()).contains("--autostart"));
    }
}
