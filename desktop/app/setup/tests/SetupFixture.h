// The installer's back end in a prefix of its own: the home, data and
// desktop folders, the AppImage it runs from, the shipped core, the unit
// file, and recording fakes of pkexec, systemctl, gio, update-desktop-database
// and xdg-mime as the only programs on PATH. Nothing outside the prefix is
// read or written, and no real tool runs.
#pragma once

#include "setup/Setup.h"

#include "lang/Lang.h"
#include "platform/WindowsSystem.h"
#include "settings/SettingsKeys.h"

#include "Prerequisite.h"
#include "QtPrinters.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>
#include <unistd.h>

namespace tavrine::test {

// Set by main() when the private folders could not be made.
extern QString g_setupIsolationProblem;
// This test program's path, read by main() before the mounts are made
// private: in a chroot the kernel names it from the machine's root after
// that, a path that does not exist inside.
extern QString g_setupProgramPath;

inline bool spinUntil(const std::function<bool()> &condition, int ms = 20000)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

inline QByteArray prefixPath(const QTemporaryDir &root, const char *below)
{
    return QFile::encodeName(root.filePath(QString::fromLatin1(below)));
}

class SetupTest : public ::testing::Test {
protected:
    // 2.5 MiB: three chunks of the copy.
    static constexpr qsizetype AppImageBytes = 5 * 512 * 1024;

    QTemporaryDir root;
    EnvOverride home {"HOME", prefixPath(root, "home")};
    EnvOverride appData {"APPDATA", prefixPath(root, "appdata")};
    EnvOverride config {"XDG_CONFIG_HOME", prefixPath(root, "config")};
    EnvOverride data {"XDG_DATA_HOME", prefixPath(root, "share")};
    EnvOverride appImageVariable {"APPIMAGE", prefixPath(root, "Downloads/Tavrine.AppImage")};
    EnvOverride coreDir {"TAVRINE_CORE_DIR", prefixPath(root, "ship")};
    EnvOverride path {"PATH", prefixPath(root, "bin")};
    EnvOverride user {"USER", QByteArray("tavrine-setup-test-") + QByteArray::number(::getpid())};
    EnvOverride userName {"USERNAME", std::nullopt};
    EnvOverride gsettings {"GSETTINGS_BACKEND", QByteArray("keyfile")};

    QString at(const QString &relative) const { return root.filePath(relative); }
    QString bin(const QString &name) const { return at(QStringLiteral("bin/") + name); }
    QString unitFile() const { return at(QStringLiteral("etc/systemd/system/tavrine.service")); }
    QString installed() const { return WindowsSystem::installedAppImage(); }
    QString dataDir() const { return at(QStringLiteral("appdata/Tavrine")); }
    QString shortcut() const { return at(QStringLiteral("home/Desktop/Tavrine.desktop")); }
    QString entry() const { return WindowsSystem::desktopEntryPath(); }

    void SetUp() override
    {
        TAVRINE_REQUIRE(g_setupIsolationProblem.isEmpty(),
                        "private namespaces: " + g_setupIsolationProblem.toStdString());
        Lang::setRussian(false);
        QByteArray image(AppImageBytes, '\0');
        for (qsizetype i = 0; i < image.size(); ++i)
            image[i] = char(i * 7 + i / 4096);
        ASSERT_TRUE(writeFile(at(QStringLiteral("Downloads/Tavrine.AppImage")), image));
        ASSERT_TRUE(QDir().mkpath(at(QStringLiteral("home"))));
        // The installer speaks the user's language: English unless a test
        // says otherwise.
        speak(false);
        for (const char *name : {"tavrine-core", "tavrine-engine", "geoip.dat", "geosite.dat"})
            ASSERT_TRUE(writeFile(at(QStringLiteral("ship/")) + QLatin1String(name), QByteArray("shipped ") + name));
        // Every fake records one line of its name and arguments, in one
        // write: the tools the installer starts without waiting may still
        // be recording while the next one does. Only the shell's built-ins
        // and absolute paths, as PATH holds nothing else.
        const QByteArray record = "line=$(/usr/bin/basename \"$0\")\n"
                                  "for a in \"$@\"; do line=\"$line $a\"; done\n"
                                  "printf '%s\\n' \"$line\" >> \"$d/calls\"\n";
        for (const char *tool : {"systemctl", "gio", "update-desktop-database", "xdg-mime"})
            fake(QString::fromLatin1(tool), "#!/bin/sh\nd=$(/usr/bin/dirname \"$0\")\n" + record + "exit 0\n");
        // pkexec also lists the stage it was handed, waits when told to and
        // answers the scripted exit code.
        fake(QStringLiteral("pkexec"),
             "#!/bin/sh\nd=$(/usr/bin/dirname \"$0\")\n" + record
                 + "[ \"$2\" = -install ] && /bin/ls \"$3\" > \"$d/pkexec.staged\"\n"
                   "[ -f \"$d/pkexec.wait\" ] && /bin/sleep \"$(/bin/cat \"$d/pkexec.wait\")\"\n"
                   "exit \"$(/bin/cat \"$d/pkexec.code\" 2>/dev/null || echo 0)\"\n");
    }

    void fake(const QString &name, const QByteArray &script)
    {
        ASSERT_TRUE(writeFile(bin(name), script));
        QFile::setPermissions(bin(name), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    QStringList calls(const QString &tool) const
    {
        QStringList found;
        for (const QString &line : QString::fromUtf8(readFile(bin(QStringLiteral("calls")))).split(QLatin1Char('\n'))) {
            if (line == tool || line.startsWith(tool + QLatin1Char(' ')))
                found << line.mid(tool.size() + 1);
        }
        return found;
    }
    void speak(bool russian)
    {
        const QJsonObject settings {
            {SettingsKey::Language, russian ? QStringLiteral("RUSSIAN") : QStringLiteral("ENGLISH")}};
        writeFile(dataDir() + QStringLiteral("/settings.json"), QJsonDocument(settings).toJson());
    }
    void pkexecAnswers(int code) { writeFile(bin(QStringLiteral("pkexec.code")), QByteArray::number(code)); }
    // A service installed in <prefix>/opt whose program is `core`.
    void serviceInstalled(const QByteArray &core)
    {
        ASSERT_TRUE(writeFile(unitFile(), "[Service]\nExecStart=" + QFile::encodeName(at(QStringLiteral("opt")))
                                              + "/tavrine-core -service\n"));
        ASSERT_TRUE(writeFile(at(QStringLiteral("opt/tavrine-core")), core));
    }

    // A program that writes down its folder and environment, the
    // environment last and whole.
    static QByteArray reportingProgram()
    {
        return "#!/bin/sh\n/bin/pwd > \"$0.pwd\"\n/usr/bin/env > \"$0.env.part\"\n"
               "/bin/mv \"$0.env.part\" \"$0.env\"\n";
    }
    // What the program at `path` wrote down; empty when it never ran.
    QString reportedEnvironment(const QString &path) const
    {
        if (!spinUntil([&path] { return QFile::exists(path + QStringLiteral(".env")); }, 10000))
            return QString();
        return QString::fromUtf8(readFile(path + QStringLiteral(".env")));
    }

    std::unique_ptr<tavrine::Setup> makeSetup(const QStringList &args = {})
    {
        auto setup = std::make_unique<tavrine::Setup>(args);
        setup->unitFile = unitFile();
        // An empty process table: the machine's own processes named
        // "tavrine" (other runs of the program) are never signalled.
        QDir().mkpath(at(QStringLiteral("proc")));
        setup->procRoot = at(QStringLiteral("proc"));
        setup->gameMode = [] { return false; };
        setup->systemPackage.clear();
        return setup;
    }
};

// Every step the window would see of one run: "progress status" for each
// progress report and "= state" for each state change.
class RunRecord {
public:
    explicit RunRecord(Setup &setup)
        : m_setup(setup)
    {
        QObject::connect(&setup, &Setup::progressChanged, &m_context, [this] {
            m_steps << QString::number(m_setup.progress(), 'f', 2) + QLatin1Char(' ') + m_setup.status();
        });
        QObject::connect(&setup, &Setup::stateChanged, &m_context,
                         [this] { m_steps << QStringLiteral("= ") + m_setup.state(); });
    }
    // Starts a run and waits for its end.
    bool run()
    {
        m_setup.install();
        return spinUntil([this] { return m_setup.state() == QLatin1String("done") || m_setup.state() == QLatin1String("failed"); },
                         60000);
    }
    QStringList steps() const { return m_steps; }
    void clear() { m_steps.clear(); }

private:
    Setup &m_setup;
    QObject m_context;
    QStringList m_steps;
};

} // namespace tavrine::test
