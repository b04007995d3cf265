// The Debian package as dpkg reads it: its control fields and dependencies,
// its files with their modes, and the layout the program recognises as a
// package install (its core beside it, the marker of the package kind),
// and what the service install makes of the core it ships.
#include "BuiltPaths.h"
#include "connection/ServiceManager.h"
#include "lang/Lang.h"
#include "model/AppPaths.h"
#include "platform/WindowsSystem.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>

using namespace tavrine;
using namespace tavrine::test;

namespace {

QString output(const QString &program, const QStringList &args, int ms = 120000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    if (!process.waitForFinished(ms) || process.exitCode() != 0)
        return QStringLiteral("FAILED: ") + QString::fromUtf8(process.readAll());
    return QString::fromUtf8(process.readAll());
}

// The package of this build, made into `out`; empty when cpack failed.
QString makePackage(const QTemporaryDir &out, QString *log)
{
    *log = output(QStringLiteral("cpack"),
                  {QStringLiteral("--config"), QString::fromUtf8(CPACK_CONFIG), QStringLiteral("-B"), out.path()}, 600000);
    const QStringList debs = QDir(out.path()).entryList({QStringLiteral("*.deb")}, QDir::Files);
    return debs.size() == 1 ? out.filePath(debs.first()) : QString();
}

} // namespace

TEST(PackageTest, DpkgReadsTheProgramsTheirNeedsAndTheirLayout)
{
    QTemporaryDir out;
    QString log;
    const QString deb = makePackage(out, &log);
    ASSERT_FALSE(deb.isEmpty()) << "cpack made no package:\n" << log.toStdString();

    // The control fields, and what the programs need to run.
    const auto field = [&deb](const char *name) {
        return output(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb, QString::fromLatin1(name)}).trimmed();
    };
    EXPECT_EQ(field("Package"), QStringLiteral("tavrine"));
    EXPECT_EQ(field("Version"), QStringLiteral("2.7.21"));
    EXPECT_EQ(field("Architecture"), output(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")}).trimmed());
    const QStringList depends = field("Depends").split(QRegularExpression(QStringLiteral(",\\s*")));
    const auto has = [&depends](const QString &name) {
        return std::any_of(depends.begin(), depends.end(),
                           [&name](const QString &d) { return d == name || d.startsWith(name + QLatin1Char(' ')); });
    };
    // The marked run-time lines, and a library found by what is linked.
    for (const char *name : {"qml6-module-qtquick", "qml6-module-qtquick-shapes", "libglib2.0-bin",
                             "libqt6core6", "libqt6quick6"})
        EXPECT_TRUE(has(QString::fromLatin1(name))) << name << " in " << field("Depends").toStdString();
    EXPECT_FALSE(has(QStringLiteral("libgtest-dev")) || has(QStringLiteral("qml6-module-qttest")))
        << "nothing only the tests need";
    EXPECT_FALSE(has(QStringLiteral("v2ray"))) << "the engine program is in the package";
    EXPECT_EQ(field("Recommends"), QStringLiteral("pkexec")) << "the service install and updates ask through it";

    // The files with their modes: the programs, the entry and the icon.
    QMap<QString, QString> modes;
    for (const QString &line : output(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), deb}).split('\n')) {
        const QStringList parts = line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        if (parts.size() >= 6 && !parts.first().startsWith(QLatin1Char('d')))
            modes.insert(parts.last(), parts.first());
    }
    const QMap<QString, QString> expected {
        {"./usr/bin/tavrine", "-rwxr-xr-x"},
        {"./usr/share/tavrine/tavrine-core", "-rwxr-xr-x"},
        {"./usr/share/tavrine/tavrine-engine", "-rwxr-xr-x"},
        {"./usr/share/tavrine/sing-box", "-rwxr-xr-x"},
        {"./usr/share/tavrine/tun2proxy-bin", "-rwxr-xr-x"},
        {"./usr/share/tavrine/package", "-rw-r--r--"},
        {"./usr/share/applications/tavrine.desktop", "-rw-r--r--"},
        {"./usr/share/icons/hicolor/512x512/apps/tavrine.png", "-rw-r--r--"},
    };
    EXPECT_EQ(modes, expected);

    // Unpacked, the program knows it was packaged and finds its core.
    QTemporaryDir root;
    ASSERT_FALSE(output(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), deb, root.path()}).startsWith("FAILED"));
    const QString programDir = root.filePath(QStringLiteral("usr/bin"));
    EXPECT_EQ(WindowsSystem::systemPackageFor(QString(), programDir), QStringLiteral("deb"));
    EXPECT_TRUE(WindowsSystem::isPackagedFor(WindowsSystem::systemPackageFor(QString(), programDir), QString(), QString()));
    EXPECT_EQ(AppPaths::coreDirFor(programDir), root.filePath(QStringLiteral("usr/share/tavrine")));
    const QString entry = root.filePath(QStringLiteral("usr/share/applications/tavrine.desktop"));
    EXPECT_EQ(output(QStringLiteral("desktop-file-validate"), {entry}).trimmed(), QString());
    EXPECT_TRUE(readFile(entry).contains("Exec=/usr/bin/tavrine %u"));

    // The package ships no geo files: installing the service from it stops
    // before a password is asked for, naming them.
    TempDataDir data;
    const QString shared = AppPaths::coreDirFor(programDir);
    EnvOverride coreDir("TAVRINE_CORE_DIR", shared.toUtf8());
    const QString pkexec = data.file(QStringLiteral("bin/pkexec"));
    ASSERT_TRUE(writeFile(pkexec, "#!/bin/sh\ntouch \"$0.ran\"\n"));
    QFile::setPermissions(pkexec, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    EnvOverride path("PATH", QFile::encodeName(data.file(QStringLiteral("bin"))));
    Lang::setRussian(false);
    ServiceManager manager(nullptr);
    std::optional<bool> installed;
    QObject::connect(&manager, &ServiceManager::finished, [&installed](bool ok) { installed = ok; });
    manager.install();
    EXPECT_EQ(installed, std::optional<bool>(false));
    EXPECT_EQ(manager.lastError,
              QStringLiteral("The service can't be installed without geoip.dat and geosite.dat in ") + shared);
    EXPECT_FALSE(QFile::exists(pkexec + QStringLiteral(".ran")));
}
