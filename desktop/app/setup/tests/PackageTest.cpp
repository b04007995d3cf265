// The Debian package as dpkg reads it: its control fields and dependencies,
// its files with their modes, and the layout the program recognises as a
// package install (its core beside it, the marker of the package kind).
#include "model/AppPaths.h"
#include "platform/WindowsSystem.h"

#include "TestSupport.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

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

class PackageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_out = new QTemporaryDir;
        const QString log = output(QStringLiteral("cpack"), {QStringLiteral("--config"), QStringLiteral(CPACK_CONFIG),
                                                             QStringLiteral("-B"), s_out->path()},
                                   600000);
        const QStringList debs = QDir(s_out->path()).entryList({QStringLiteral("*.deb")}, QDir::Files);
        if (debs.size() == 1)
            s_deb = s_out->filePath(debs.first());
        else
            s_log = log;
    }
    static void TearDownTestSuite() { delete s_out; }

    void SetUp() override { ASSERT_FALSE(s_deb.isEmpty()) << "cpack made no package:\n" << s_log.toStdString(); }

    static inline QTemporaryDir *s_out = nullptr;
    static inline QString s_deb;
    static inline QString s_log;
};

} // namespace

TEST_F(PackageTest, ControlFieldsNameTheProgramAndWhatItNeedsToRun)
{
    const auto field = [](const char *name) {
        return output(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), s_deb, QString::fromLatin1(name)}).trimmed();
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
    for (const char *name : {"v2ray", "qml6-module-qtquick", "qml6-module-qtquick-shapes", "libglib2.0-bin",
                             "libqt6core6", "libqt6quick6"})
        EXPECT_TRUE(has(QString::fromLatin1(name))) << name << " in " << field("Depends").toStdString();
    EXPECT_FALSE(has(QStringLiteral("libgtest-dev")) || has(QStringLiteral("qml6-module-qttest")))
        << "nothing only the tests need";
}

TEST_F(PackageTest, FilesAreTheProgramsTheEntryAndTheIconWithTheirModes)
{
    QMap<QString, QString> modes;
    for (const QString &line : output(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), s_deb}).split('\n')) {
        const QStringList parts = line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        if (parts.size() >= 6 && !parts.first().startsWith(QLatin1Char('d')))
            modes.insert(parts.last(), parts.first());
    }
    const QMap<QString, QString> expected {
        {"./usr/bin/tavrine", "-rwxr-xr-x"},
        {"./usr/share/tavrine/tavrine-core", "-rwxr-xr-x"},
        {"./usr/share/tavrine/package", "-rw-r--r--"},
        {"./usr/share/applications/tavrine.desktop", "-rw-r--r--"},
        {"./usr/share/icons/hicolor/512x512/apps/tavrine.png", "-rw-r--r--"},
    };
    EXPECT_EQ(modes, expected);
}

TEST_F(PackageTest, AnUnpackedPackageIsRecognisedAsOne)
{
    QTemporaryDir root;
    ASSERT_FALSE(output(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), s_deb, root.path()}).startsWith("FAILED"));
    const QString programDir = root.filePath(QStringLiteral("usr/bin"));
    EXPECT_EQ(WindowsSystem::systemPackageFor(QString(), programDir), QStringLiteral("deb"));
    EXPECT_TRUE(WindowsSystem::isPackagedFor(WindowsSystem::systemPackageFor(QString(), programDir), QString(), QString()));
    EXPECT_EQ(AppPaths::coreDirFor(programDir), root.filePath(QStringLiteral("usr/share/tavrine")));
    const QString entry = root.filePath(QStringLiteral("usr/share/applications/tavrine.desktop"));
    EXPECT_EQ(output(QStringLiteral("desktop-file-validate"), {entry}).trimmed(), QString());
    EXPECT_TRUE(readFile(entry).contains("Exec=/usr/bin/tavrine %u"));
}
