// The Debian package as dpkg reads it: its control fields and dependencies,
// its files with their modes, its maintainer scripts, the programs stripped
// and hardened with their debug information in a package apart, the
// desktop's and the package tools' own checks of its files, the layout the
// program recognises as a package install (its core in lib/tavrine, the
// marker of the package kind), and what the service install makes of the
// core it ships.
#include "BuiltPaths.h"
#include "connection/CoreClient.h"
#include "connection/CoreStaging.h"
#include "connection/ServiceManager.h"
#include "lang/Lang.h"
#include "model/AppPaths.h"
#include "routing/GeoData.h"
#include "model/Version.h"
#include "platform/WindowsSystem.h"

#include "Prerequisite.h"
#include "RootOnly.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QDirIterator>
#include <QFile>
#include <QLibraryInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <optional>
#include <sys/stat.h>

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

// The files of a package with their modes, directories left out.
QMap<QString, QString> filesOf(const QString &deb)
{
    QMap<QString, QString> modes;
    for (const QString &line : output(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), deb}).split('\n')) {
        const QStringList parts = line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        if (parts.size() >= 6 && !parts.first().startsWith(QLatin1Char('d')))
            modes.insert(parts.last(), parts.first());
    }
    return modes;
}

bool waitUntil(const std::function<bool()> &condition, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

QString readelf(const QString &option, const QString &program)
{
    return output(QStringLiteral("readelf"), {QStringLiteral("-W"), option, program});
}

// The DEP-5 paragraphs: each a map of field to value (continuation lines
// joined with line feeds).
QList<QMap<QString, QString>> paragraphs(const QString &text)
{
    QList<QMap<QString, QString>> found;
    QMap<QString, QString> current;
    QString field;
    for (const QString &line : text.split('\n')) {
        if (line.trimmed().isEmpty()) {
            if (!current.isEmpty())
                found << current;
            current.clear();
        } else if (line.startsWith(' ')) {
            current[field] += '\n' + line.trimmed();
        } else {
            field = line.section(':', 0, 0);
            current[field] = line.section(':', 1).trimmed();
        }
    }
    if (!current.isEmpty())
        found << current;
    return found;
}

} // namespace

// A build folder's program finds beside it what the service install
// stages, the geo files included, and the stage gets them whole.
TEST(BuildFolder, HoldsWhatTheServiceInstallStages)
{
    const QString from = AppPaths::coreDirFor(binaryDir() + QStringLiteral("/desktop/app"));
    EXPECT_EQ(missingFromCore(from), QStringList()) << from.toStdString();
    TempDataDir data;
    QString failed;
    const QString stage = stageCore(data.file(QStringLiteral("stage")), from, &failed);
    ASSERT_FALSE(stage.isEmpty()) << failed.toStdString();
    for (const QString name : {QStringLiteral("geoip.dat"), QStringLiteral("geosite.dat")}) {
        const QByteArray built = readFile(from + QLatin1Char('/') + name);
        EXPECT_FALSE(built.isEmpty()) << name.toStdString();
        EXPECT_EQ(readFile(stage + QLatin1Char('/') + name), built) << name.toStdString();
    }
}

// One package for the suite: cpack takes a while on this build's programs.
class PackageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_out = new QTemporaryDir;
        s_deb = makePackage(*s_out, &s_log);
    }
    static void TearDownTestSuite()
    {
        delete s_out;
        s_out = nullptr;
    }
    void SetUp() override { ASSERT_FALSE(s_deb.isEmpty()) << "cpack made no package:\n" << s_log.toStdString(); }

    static inline QTemporaryDir *s_out = nullptr;
    static inline QString s_deb;
    static inline QString s_log;
};

TEST_F(PackageTest, DpkgReadsTheProgramsTheirNeedsAndTheirLayout)
{
    const QString deb = s_deb;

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
    EXPECT_FALSE(has(QStringLiteral("libqt6test6"))) << "the programs never load the test library";
    EXPECT_EQ(field("Recommends"), QStringLiteral("pkexec")) << "the service install and updates ask through it";

    EXPECT_EQ(field("Homepage"), QStringLiteral("https://tavrine.invalid/"));

    // The files with their modes: the programs, the entry, the icons and
    // the package's own files.
    const QMap<QString, QString> modes = filesOf(deb);
    QMap<QString, QString> expected {
        {"./usr/bin/tavrine", "-rwxr-xr-x"},
        {"./usr/lib/tavrine/tavrine-core", "-rwxr-xr-x"},
        {"./usr/lib/tavrine/tavrine-engine", "-rwxr-xr-x"},
        {"./usr/lib/tavrine/sing-box", "-rwxr-xr-x"},
        {"./usr/lib/tavrine/tun2proxy-bin", "-rwxr-xr-x"},
        {"./usr/lib/tavrine/geoip.dat", "-rw-r--r--"},
        {"./usr/lib/tavrine/geosite.dat", "-rw-r--r--"},
        {"./usr/share/tavrine/package", "-rw-r--r--"},
        {"./usr/share/applications/tavrine.desktop", "-rw-r--r--"},
        {"./usr/share/icons/hicolor/scalable/apps/tavrine.svg", "-rw-r--r--"},
        {"./usr/share/metainfo/tavrine.metainfo.xml", "-rw-r--r--"},
        {"./usr/share/polkit-1/actions/invalid.tavrine.service.policy", "-rw-r--r--"},
        {"./usr/share/man/man1/tavrine.1.gz", "-rw-r--r--"},
        {"./usr/share/man/man8/tavrine-core.8.gz", "-rw-r--r--"},
        {"./usr/share/doc/tavrine/copyright", "-rw-r--r--"},
        {"./usr/share/doc/tavrine/changelog.gz", "-rw-r--r--"},
    };
    for (const char *side : {"16", "22", "24", "32", "48", "64", "128", "256", "512"})
        expected.insert(QStringLiteral("./usr/share/icons/hicolor/%1x%1/apps/tavrine.png").arg(QLatin1String(side)),
                        QStringLiteral("-rw-r--r--"));
    EXPECT_EQ(modes, expected);

    // The maintainer scripts, as dpkg runs them.
    QTemporaryDir control;
    ASSERT_FALSE(output(QStringLiteral("dpkg-deb"), {QStringLiteral("-e"), deb, control.path()}).startsWith("FAILED"));
    for (const char *script : {"postinst", "prerm", "postrm"}) {
        SCOPED_TRACE(script);
        const QString path = control.filePath(QLatin1String(script));
        EXPECT_EQ(QFileInfo(path).permissions() & 0x7777, QFileDevice::Permissions(0x7755));
        EXPECT_EQ(output(QStringLiteral("sh"), {QStringLiteral("-n"), path}), QString());
    }

    // Unpacked, the program knows it was packaged and finds its core.
    QTemporaryDir root;
    ASSERT_FALSE(output(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), deb, root.path()}).startsWith("FAILED"));
    const QString programDir = root.filePath(QStringLiteral("usr/bin"));
    EXPECT_EQ(WindowsSystem::systemPackageFor(QString(), programDir), QStringLiteral("deb"));
    EXPECT_TRUE(WindowsSystem::isPackagedFor(WindowsSystem::systemPackageFor(QString(), programDir), QString(), QString()));
    EXPECT_EQ(AppPaths::coreDirFor(programDir), root.filePath(QStringLiteral("usr/lib/tavrine")));
    const QString entry = root.filePath(QStringLiteral("usr/share/applications/tavrine.desktop"));
    EXPECT_EQ(output(QStringLiteral("desktop-file-validate"), {entry}).trimmed(), QString());
    EXPECT_TRUE(readFile(entry).contains("Exec=/usr/bin/tavrine %u"));

    // The geo files lie beside the core, as the service install wants them,
    // holding the sections the defaults name: nothing is missing for it.
    const QString shared = AppPaths::coreDirFor(programDir);
    EXPECT_EQ(missingFromCore(shared), QStringList());
    const std::optional<QSet<QString>> ipCodes = GeoData::tagSet(shared + QStringLiteral("/geoip.dat"));
    ASSERT_TRUE(ipCodes.has_value());
    EXPECT_TRUE(ipCodes->contains(QStringLiteral("private")) && ipCodes->contains(QStringLiteral("ru"))
                && ipCodes->size() > 200)
        << ipCodes->size();
    EXPECT_EQ(GeoData::tagSet(shared + QStringLiteral("/geosite.dat")), QSet<QString>({QStringLiteral("private")}));
}

TEST_F(PackageTest, ProgramsAreStrippedAndHardenedWithTheirDebugInformationApart)
{
    const QStringList ddebs = QDir(s_out->path()).entryList({QStringLiteral("*.ddeb")}, QDir::Files);
    ASSERT_EQ(ddebs.size(), 1) << ddebs.join(' ').toStdString();
    const QString ddeb = s_out->filePath(ddebs.first());
    EXPECT_EQ(output(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), ddeb, QStringLiteral("Package")}).trimmed(),
              QStringLiteral("tavrine-dbgsym"));
    QTemporaryDir root;
    ASSERT_FALSE(output(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), s_deb, root.path()}).startsWith("FAILED"));
    QTemporaryDir debug;
    ASSERT_FALSE(output(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), ddeb, debug.path()}).startsWith("FAILED"));

    for (const char *path : {"usr/bin/tavrine", "usr/lib/tavrine/tavrine-core", "usr/lib/tavrine/tavrine-engine",
                             "usr/lib/tavrine/sing-box", "usr/lib/tavrine/tun2proxy-bin"}) {
        SCOPED_TRACE(path);
        const QString program = root.filePath(QLatin1String(path));
        const QString sections = readelf(QStringLiteral("-S"), program);
        EXPECT_FALSE(sections.contains(".debug_info")) << "stripped";
        EXPECT_FALSE(sections.contains(".symtab")) << "stripped";
        EXPECT_TRUE(readelf(QStringLiteral("-h"), program).contains("DYN (Position-Independent Executable"));
        EXPECT_TRUE(readelf(QStringLiteral("-l"), program).contains("GNU_RELRO"));
        EXPECT_TRUE(readelf(QStringLiteral("-d"), program).contains(QRegularExpression(QStringLiteral("FLAGS.*BIND_NOW"))));
        EXPECT_FALSE(readelf(QStringLiteral("-d"), program).contains(QStringLiteral("libQt6Test"))) << "no test library loaded";
        // Its debug information, found by its build id: all but tun2proxy-bin,
        // which cargo's release build makes without any.
        if (QLatin1String(path).endsWith(QLatin1String("tun2proxy-bin")))
            continue;
        const QRegularExpressionMatch id = QRegularExpression(QStringLiteral("Build ID: ([0-9a-f]{2})([0-9a-f]+)"))
                                               .match(readelf(QStringLiteral("-n"), program));
        ASSERT_TRUE(id.hasMatch());
        const QString file = debug.filePath(QStringLiteral("usr/lib/debug/.build-id/%1/%2.debug").arg(id.captured(1), id.captured(2)));
        EXPECT_TRUE(readelf(QStringLiteral("-S"), file).contains(".debug_info")) << file.toStdString();
    }
}

TEST_F(PackageTest, ItsDescriptionsPassTheirOwnChecks)
{
    QTemporaryDir root;
    ASSERT_FALSE(output(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), s_deb, root.path()}).startsWith("FAILED"));

    // AppStream's own validator (no network: the URLs are not fetched).
    const QString metainfo = root.filePath(QStringLiteral("usr/share/metainfo/tavrine.metainfo.xml"));
    const QString validated = output(QStringLiteral("appstreamcli"), {QStringLiteral("validate"), QStringLiteral("--no-net"), metainfo});
    EXPECT_FALSE(validated.startsWith("FAILED")) << validated.toStdString();
    EXPECT_TRUE(readFile(metainfo).contains("<launchable type=\"desktop-id\">tavrine.desktop</launchable>"));
    EXPECT_TRUE(readFile(metainfo).contains("<release version=\"" + QByteArray(AppVersion) + "\""))
        << "the release it describes is this one";

    // The polkit action that pkexec finds for the packaged core.
    QFile policy(root.filePath(QStringLiteral("usr/share/polkit-1/actions/invalid.tavrine.service.policy")));
    ASSERT_TRUE(policy.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&policy);
    QStringList actions;
    QString execPath;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("action"))
            actions << xml.attributes().value(QStringLiteral("id")).toString();
        else if (xml.name() == QLatin1String("annotate")
                 && xml.attributes().value(QStringLiteral("key")) == QLatin1String("org.freedesktop.policykit.exec.path"))
            execPath = xml.readElementText();
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(actions, QStringList {QStringLiteral("invalid.tavrine.service")});
    EXPECT_EQ(execPath, QStringLiteral("/usr/lib/tavrine/tavrine-core"));

    // The copyright file: machine-readable, every program of the package
    // named by a paragraph of its own, every licence named given.
    const auto copyright = paragraphs(QString::fromUtf8(readFile(root.filePath(QStringLiteral("usr/share/doc/tavrine/copyright")))));
    ASSERT_FALSE(copyright.isEmpty());
    EXPECT_EQ(copyright.first().value("Format"), QStringLiteral("https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"));
    QStringList named;
    QStringList given;
    QStringList covered;
    for (const auto &p : copyright) {
        if (p.contains("Files")) {
            covered += p.value("Files").split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
            for (const QString &name : p.value("License").section('\n', 0, 0).split(QStringLiteral(" and ")))
                named << name.trimmed();
        } else if (p.contains("License")) {
            given << p.value("License").section('\n', 0, 0).trimmed();
            EXPECT_TRUE(p.value("License").contains('\n')) << "the text of " << given.last().toStdString();
        }
    }
    for (const QString &name : named)
        EXPECT_TRUE(given.contains(name)) << name.toStdString();
    for (const QString &program : filesOf(s_deb).keys()) {
        if (program.startsWith("./usr/bin/") || program.startsWith("./usr/lib/tavrine/")) {
            EXPECT_TRUE(covered.contains(program.mid(2))) << program.toStdString();
        }
    }
    for (const char *licence : {"GPL-3+", "MPL-2.0", "BSD-3-clause", "ISC", "MIT", "OFL-1.1"})
        EXPECT_TRUE(given.contains(QLatin1String(licence))) << licence;
}

// Every library it depends on is one its programs load: a package that
// owns a program's NEEDED library on this machine. Which of those it must
// name is dpkg-shlibdeps's to work out.
TEST_F(PackageTest, ItsLibrariesAreTheOnesItsProgramsLoad)
{
    QTemporaryDir root;
    ASSERT_FALSE(output(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), s_deb, root.path()}).startsWith("FAILED"));
    QMap<QString, QString> paths; // soname -> where the loader finds it
    const QRegularExpression entry(QStringLiteral("^\\s*(\\S+) \\(libc6,x86-64[^)]*\\) => (\\S+)$"));
    for (const QString &line : output(QStringLiteral("ldconfig"), {QStringLiteral("-p")}).split('\n')) {
        const QRegularExpressionMatch m = entry.match(line);
        if (m.hasMatch() && !paths.contains(m.captured(1)))
            paths.insert(m.captured(1), m.captured(2));
    }
    QSet<QString> loaded;
    QMap<QString, QString> owners; // soname -> its package
    for (const QString &program : filesOf(s_deb).keys()) {
        if (!program.startsWith("./usr/bin/") && !program.startsWith("./usr/lib/tavrine/"))
            continue;
        const QRegularExpression needed(QStringLiteral("\\(NEEDED\\)\\s+Shared library: \\[([^\\]]+)\\]"));
        for (auto it = needed.globalMatch(readelf(QStringLiteral("-d"), root.filePath(program))); it.hasNext();) {
            const QString soname = it.next().captured(1);
            ASSERT_TRUE(paths.contains(soname)) << soname.toStdString() << " of " << program.toStdString();
            if (owners.contains(soname))
                continue;
            // Merged /usr: dpkg knows each library by one of its two paths.
            const QString path = paths.value(soname);
            QString owner = output(QStringLiteral("dpkg"), {QStringLiteral("-S"), path});
            if (owner.startsWith("FAILED"))
                owner = output(QStringLiteral("dpkg"), {QStringLiteral("-S"), path.startsWith(QLatin1String("/usr/")) ? path.mid(4) : QStringLiteral("/usr") + path});
            ASSERT_FALSE(owner.startsWith("FAILED")) << owner.toStdString();
            owners.insert(soname, owner.section(':', 0, 0).trimmed());
            loaded.insert(owners.value(soname));
        }
    }
    QSet<QString> depended;
    for (const QString &d : output(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), s_deb, QStringLiteral("Depends")})
                                .trimmed()
                                .split(QRegularExpression(QStringLiteral(",\\s*")))) {
        const QString name = d.section(' ', 0, 0);
        // Programs it runs (gsettings) and QML modules are not linked.
        if (name.startsWith(QLatin1String("lib")) && !name.endsWith(QLatin1String("-bin")))
            depended.insert(name);
    }
    auto sorted = [](const QSet<QString> &set) {
        QStringList list(set.begin(), set.end());
        list.sort();
        return list.join(' ').toStdString();
    };
    EXPECT_EQ(sorted(depended - loaded), std::string()) << "depended on, never loaded";
    EXPECT_TRUE(loaded.contains(QStringLiteral("libqt6core6")) && depended.contains(QStringLiteral("libqt6core6")));
}

// The QML modules it depends on are those its interface imports, with
// what they import in turn: Debian's module packages name no other module,
// so a missing one shows only when a screen that needs it opens.
TEST_F(PackageTest, ItsQmlModulesAreTheOnesItsInterfaceImports)
{
    const QString qtQml = QLibraryInfo::path(QLibraryInfo::QmlImportsPath);
    const QRegularExpression qmlImport(QStringLiteral("^import\\s+([A-Za-z][A-Za-z0-9_.]*)"), QRegularExpression::MultilineOption);
    const QRegularExpression dirImport(QStringLiteral("^(?:import|depends)\\s+([A-Za-z][A-Za-z0-9_.]*)"), QRegularExpression::MultilineOption);
    QStringList pending;
    const auto importsOf = [&](const QString &text, const QRegularExpression &pattern) {
        for (auto it = pattern.globalMatch(text); it.hasNext();)
            pending << it.next().captured(1);
    };
    QDirIterator ours(QString::fromUtf8(QML_SOURCES), {QStringLiteral("*.qml")}, QDir::Files, QDirIterator::Subdirectories);
    while (ours.hasNext()) {
        const QString file = ours.next();
        if (!file.contains(QLatin1String("/tests/")))
            importsOf(QString::fromUtf8(readFile(file)), qmlImport);
    }
    QSet<QString> seen;
    QSet<QString> owners;
    while (!pending.isEmpty()) {
        const QString module = pending.takeFirst();
        if (seen.contains(module))
            continue;
        seen.insert(module);
        const QString dir = qtQml + QLatin1Char('/') + QString(module).replace(QLatin1Char('.'), QLatin1Char('/'));
        if (!QFileInfo::exists(dir + QStringLiteral("/qmldir")))
            continue; // our own module, compiled into the program
        const QString owner = output(QStringLiteral("dpkg"), {QStringLiteral("-S"), dir + QStringLiteral("/qmldir")});
        ASSERT_FALSE(owner.startsWith("FAILED")) << owner.toStdString();
        owners.insert(owner.section(':', 0, 0).trimmed());
        importsOf(QString::fromUtf8(readFile(dir + QStringLiteral("/qmldir"))), dirImport);
        // Its own QML files, not those of the modules in its subfolders.
        QDirIterator files(dir, {QStringLiteral("*.qml")}, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString file = files.next();
            const QString inside = QFileInfo(file).path();
            if (inside == dir || !QFileInfo::exists(inside + QStringLiteral("/qmldir")))
                importsOf(QString::fromUtf8(readFile(file)), qmlImport);
        }
    }
    QSet<QString> depended;
    for (const QString &d : output(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), s_deb, QStringLiteral("Depends")})
                                .trimmed()
                                .split(QRegularExpression(QStringLiteral(",\\s*")))) {
        if (d.startsWith(QLatin1String("qml6-module-")))
            depended.insert(d.section(' ', 0, 0));
    }
    QSet<QString> modules;
    for (const QString &owner : owners) {
        if (owner.startsWith(QLatin1String("qml6-module-")))
            modules.insert(owner);
    }
    auto sorted = [](const QSet<QString> &set) {
        QStringList list(set.begin(), set.end());
        list.sort();
        return list.join(' ').toStdString();
    };
    EXPECT_EQ(sorted(depended - modules), std::string()) << "depended on, never imported";
    EXPECT_EQ(sorted(modules - depended), std::string()) << "imported, not depended on";
}

// Debian's own package checker: an error fails; its warnings are printed.
TEST_F(PackageTest, LintianReportsNoError)
{
    TAVRINE_REQUIRE(!QStandardPaths::findExecutable(QStringLiteral("lintian")).isEmpty(), "lintian on the search path");
    QProcess lintian;
    lintian.setProcessChannelMode(QProcess::MergedChannels);
    lintian.start(QStringLiteral("lintian"), {QStringLiteral("--no-cfg"), QStringLiteral("--fail-on"), QStringLiteral("error"), s_deb});
    ASSERT_TRUE(lintian.waitForFinished(300000));
    const QString report = QString::fromUtf8(lintian.readAll());
    std::cout << report.toStdString();
    EXPECT_EQ(lintian.exitCode(), 0) << report.toStdString();
    const QStringList errors = report.split('\n').filter(QRegularExpression(QStringLiteral("^E: ")));
    EXPECT_EQ(errors, QStringList());
}

// The service install runs the package's core as it lies when only root
// could have put it there, as the package manager does.
TEST_F(PackageTest, TheServiceInstallRunsThePackagedCoreWhereItLies)
{
    TAVRINE_REQUIRE(::geteuid() == 0 && tavrine::test::onlyRootMayWrite(binaryDir()),
                    "root, in a build folder only root may write");
    QTemporaryDir root(binaryDir() + QStringLiteral("/package-root-XXXXXX"));
    ASSERT_TRUE(root.isValid());
    ::chmod(QFile::encodeName(root.path()).constData(), 0755);
    ASSERT_FALSE(output(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), s_deb, root.path()}).startsWith("FAILED"));
    const QString lib = root.filePath(QStringLiteral("usr/lib/tavrine"));
    EXPECT_TRUE(rootOwnedCore(lib));

    // pkexec is asked to run that core on its own folder: nothing is staged.
    TempDataDir data;
    EnvOverride coreDir("TAVRINE_CORE_DIR", lib.toUtf8());
    const QString pkexec = data.file(QStringLiteral("bin/pkexec"));
    ASSERT_TRUE(writeFile(pkexec, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n"));
    QFile::setPermissions(pkexec, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    EnvOverride path("PATH", QFile::encodeName(data.file(QStringLiteral("bin"))));
    CoreClient core;
    ServiceManager manager(&core);
    manager.unitFile = data.file(QStringLiteral("tavrine.service"));
    std::optional<bool> installed;
    QObject::connect(&manager, &ServiceManager::finished, [&installed](bool ok) { installed = ok; });
    manager.install();
    ASSERT_TRUE(waitUntil([&] { return installed.has_value(); }, 20000));
    EXPECT_EQ(installed, std::optional<bool>(true));
    EXPECT_EQ(QString::fromUtf8(readFile(pkexec + QStringLiteral(".args"))).split('\n', Qt::SkipEmptyParts),
              QStringList({lib + QStringLiteral("/tavrine-core"), QStringLiteral("-install"), lib, QString::number(::getuid())}));
    EXPECT_FALSE(QFileInfo::exists(data.dataDir() + QStringLiteral("/service-setup")));
}

// The maintainer scripts as dpkg runs them, on the package's own core under
// a temporary root (systemctl faked, systemd running when the root has its
// run folder): an upgrade reinstalls an installed service for its users,
// removal and purge leave nothing of it.
TEST_F(PackageTest, MaintainerScriptsReinstallOnUpgradeAndRemoveWithThePackage)
{
    TAVRINE_REQUIRE(::geteuid() == 0, "root, as dpkg runs the scripts");
    QTemporaryDir root;
    ASSERT_FALSE(output(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), s_deb, root.path()}).startsWith("FAILED"));
    QTemporaryDir control;
    ASSERT_FALSE(output(QStringLiteral("dpkg-deb"), {QStringLiteral("-e"), s_deb, control.path()}).startsWith("FAILED"));
    const QString lib = root.filePath(QStringLiteral("usr/lib/tavrine"));
    const QString unit = root.filePath(QStringLiteral("etc/systemd/system/tavrine.service"));
    const QString installed = root.filePath(QStringLiteral("usr/local/lib/tavrine"));
    const QString state = root.filePath(QStringLiteral("var/lib/tavrine"));
    const QString bin = root.filePath(QStringLiteral("fakebin"));
    ASSERT_TRUE(writeFile(bin + QStringLiteral("/systemctl"), "#!/bin/sh\necho \"$*\" >> \"$0.calls\"\nexit 0\n"));
    QFile::setPermissions(bin + QStringLiteral("/systemctl"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // The engine's system user is the machine's own: made for real when
    // missing, never removed under a test.
    ASSERT_TRUE(writeFile(bin + QStringLiteral("/useradd"),
                          "#!/bin/sh\necho \"$*\" >> \"$0.calls\"\nexec /usr/sbin/useradd \"$@\"\n"));
    ASSERT_TRUE(writeFile(bin + QStringLiteral("/userdel"), "#!/bin/sh\necho \"$*\" >> \"$0.calls\"\nexit 0\n"));
    for (const char *tool : {"/useradd", "/userdel"})
        QFile::setPermissions(bin + QLatin1String(tool), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env;
    env.insert(QStringLiteral("TAVRINE_CORE_ROOT"), root.path());
    env.insert(QStringLiteral("PATH"), bin + QStringLiteral(":/usr/bin:/bin"));
    const auto run = [&](const QString &program, const QStringList &args, QString *out = nullptr) {
        QProcess process;
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, args);
        if (!process.waitForFinished(60000))
            return -1;
        if (out)
            *out = QString::fromUtf8(process.readAll());
        return process.exitCode();
    };
    const auto script = [&](const char *name, const QStringList &args, QString *out = nullptr) {
        return run(control.filePath(QLatin1String(name)), args, out);
    };
    const auto systemctlCalls = [&] {
        const QStringList calls = QString::fromUtf8(readFile(bin + QStringLiteral("/systemctl.calls"))).split('\n', Qt::SkipEmptyParts);
        QFile::remove(bin + QStringLiteral("/systemctl.calls"));
        return calls;
    };

    // Geo files taken away from beside the core: an upgrade leaves the
    // service as it is and says why.
    QMap<QString, QByteArray> geo;
    for (const QString name : {QStringLiteral("geoip.dat"), QStringLiteral("geosite.dat")}) {
        geo[name] = readFile(lib + QLatin1Char('/') + name);
        ASSERT_FALSE(geo[name].isEmpty()) << name.toStdString();
        ASSERT_TRUE(QFile::remove(lib + QLatin1Char('/') + name));
    }
    ASSERT_TRUE(writeFile(installed + QStringLiteral("/tavrine-core"), "an older core"));
    ASSERT_TRUE(writeFile(unit, "[Service]\nExecStart=" + installed.toUtf8() + "/tavrine-core -service\n"));
    QString said;
    EXPECT_EQ(script("postinst", {QStringLiteral("configure"), QStringLiteral("2.7.20")}, &said), 0);
    EXPECT_TRUE(said.contains(QStringLiteral("geoip.dat is missing"))) << said.toStdString();
    EXPECT_EQ(readFile(installed + QStringLiteral("/tavrine-core")), "an older core");

    // With them, an upgrade reinstalls it from the new package for its users.
    for (auto it = geo.cbegin(); it != geo.cend(); ++it)
        ASSERT_TRUE(writeFile(lib + QLatin1Char('/') + it.key(), it.value()));
    ASSERT_TRUE(writeFile(state + QStringLiteral("/users"), "1000\n1001\n"));
    systemctlCalls();
    EXPECT_EQ(script("postinst", {QStringLiteral("configure"), QStringLiteral("2.7.20")}, &said), 0) << said.toStdString();
    EXPECT_EQ(readFile(installed + QStringLiteral("/tavrine-core")), readFile(lib + QStringLiteral("/tavrine-core")));
    EXPECT_EQ(readFile(installed + QStringLiteral("/tavrine-engine")), readFile(lib + QStringLiteral("/tavrine-engine")));
    EXPECT_EQ(readFile(state + QStringLiteral("/users")), "1000\n1001\n");
    EXPECT_TRUE(systemctlCalls().contains(QStringLiteral("restart tavrine.service")));

    // A first install and an upgrade's prerm touch nothing.
    EXPECT_EQ(script("postinst", {QStringLiteral("configure"), QString()}), 0);
    EXPECT_EQ(script("prerm", {QStringLiteral("upgrade"), QStringLiteral("2.7.22")}), 0);
    EXPECT_EQ(systemctlCalls(), QStringList());
    EXPECT_TRUE(QFileInfo::exists(unit));

    // Removal takes the service away: stopped, its unit, folders and state.
    EXPECT_EQ(script("prerm", {QStringLiteral("remove")}, &said), 0) << said.toStdString();
    EXPECT_TRUE(systemctlCalls().contains(QStringLiteral("disable --now tavrine.service")));
    for (const QString &path : {unit, installed, state})
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();

    // A purge after a removal that could not run still leaves nothing.
    ASSERT_EQ(run(lib + QStringLiteral("/tavrine-core"), {QStringLiteral("-install"), lib, QStringLiteral("1000")}, &said), 0)
        << said.toStdString();
    systemctlCalls();
    QFile::remove(bin + QStringLiteral("/userdel.calls"));
    EXPECT_EQ(script("postrm", {QStringLiteral("purge")}), 0);
    EXPECT_TRUE(systemctlCalls().contains(QStringLiteral("disable --now tavrine.service"))) << "by the installed core";
    EXPECT_TRUE(readFile(bin + QStringLiteral("/userdel.calls")).contains("tavrine-engine")) << "the engine's user goes";
    for (const QString &path : {unit, installed, state})
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();

    // And when that core is gone too: what disabling the unit removes, and
    // a running systemd reloads its units so the removed one is forgotten.
    const QString wants = root.filePath(QStringLiteral("etc/systemd/system/multi-user.target.wants/tavrine.service"));
    for (const bool systemd : {false, true}) {
        SCOPED_TRACE(systemd ? "systemd runs" : "no systemd");
        ASSERT_EQ(run(lib + QStringLiteral("/tavrine-core"), {QStringLiteral("-install"), lib, QStringLiteral("1000")},
                      &said),
                  0)
            << said.toStdString();
        ASSERT_TRUE(QDir().mkpath(QFileInfo(wants).path()) && QFile::link(unit, wants));
        ASSERT_TRUE(QFile::remove(installed + QStringLiteral("/tavrine-core")));
        if (systemd)
            ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("run/systemd/system"))));
        systemctlCalls();
        EXPECT_EQ(script("postrm", {QStringLiteral("purge")}), 0);
        EXPECT_EQ(systemctlCalls().join(QLatin1Char(';')).toStdString(), systemd ? "daemon-reload" : "");
        for (const QString &path : {unit, wants, installed, state})
            EXPECT_FALSE(QFileInfo::exists(path) || QFileInfo(path).isSymLink()) << path.toStdString();
    }
}
