/*
 * Checks which folders AppPaths picks, what it creates and with what rights, and that the build
 * date was stamped in. The folder tests work on temporary directories and set the environment
 * variables through EnvOverride, so the expected paths are built from the same temporary root. Qt
 * Test runs a method once for each row filled in by its partner ending in _data.
 */
#include "model/AppPaths.h"
#include "model/BuildInfo.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QtTest>
#include <sys/stat.h>

using namespace tavrine;
using test::EnvOverride;

// Qt Test finds the tests through the private slots, so a test declared outside that section would
// not run.
class TestAppPaths : public QObject {
    Q_OBJECT
private slots:
    void dataDir_data();
    void dataDir();
    void dataDirIsPrivate_data();
    void dataDirIsPrivate();
    void geoDir();
    void coreDir();
    void serviceInstallDir_data();
    void serviceInstallDir();
    void buildDateIsStamped();
};

void TestAppPaths::dataDir_data()
{
    // Relative to a temporary root; "~" stands for the home folder.
    QTest::addColumn<QString>("appData");
    QTest::addColumn<QString>("configHome");
    QTest::addColumn<QString>("expected");
    // The slash at the end of the value must not be doubled in the result.
    QTest::newRow("APPDATA wins") << "x/"
                                  << "cfg"
                                  << "x/Tavrine";
    // An empty APPDATA counts as not set, and the choice moves on to the config home.
    QTest::newRow("config home") << ""
                                 << "cfg"
                                 << "cfg/Tavrine";
    QTest::newRow("home fallback") << ""
                                   << ""
                                   << "~/.config/Tavrine";
    // The path is tidied as text: "u/cfg/../conf//" becomes "u/conf" before the folder name is
    // added.
    QTest::newRow("cleaned") << ""
                             << "u/cfg/../conf//"
                             << "u/conf/Tavrine";
}

void TestAppPaths::dataDir()
{
    QFETCH(QString, appData);
    QFETCH(QString, configHome);
    QFETCH(QString, expected);
    QTemporaryDir root;
    // Empty stays empty instead of becoming the root with a slash, so the code under test sees an
    // empty variable and tries its next source.
    const auto rooted = [&](const QString &p) {
        return p.isEmpty() ? QByteArray() : QFile::encodeName(root.path() + '/' + p);
    };
    EnvOverride home("HOME", QFile::encodeName(root.filePath("home")));
    EnvOverride a("APPDATA", rooted(appData));
    EnvOverride c("XDG_CONFIG_HOME", rooted(configHome));
    // For "~/.config/Tavrine", mid(1) drops the tilde and the rest is put after the temporary
    // home.
    const QString want = expected.startsWith('~') ? root.filePath("home") + expected.mid(1) : root.filePath(expected);
    QCOMPARE(AppPaths::dataDir(), QDir::cleanPath(want));
    // The folder exists only because the call above made it, so this check must follow it.
    QVERIFY(QFileInfo(want).isDir());
    QCOMPARE(AppPaths::logsDir(), QDir::cleanPath(want) + "/logs");
    QVERIFY(QFileInfo(want + "/logs").isDir());
}

void TestAppPaths::dataDirIsPrivate_data()
{
    // Rights of folders already there before the call (-1: none yet).
    QTest::addColumn<int>("dataBefore");
    QTest::addColumn<int>("logsBefore");
    QTest::newRow("created") << -1 << -1;
    QTest::newRow("left wide by an older version") << 0755 << 0777;
    QTest::newRow("already private") << 0700 << 0700;
    // Rights the owner lacks must not be given back: 0500 and 0300 are expected unchanged.
    QTest::newRow("narrower rights stay") << 0500 << 0300;
}

void TestAppPaths::dataDirIsPrivate()
{
    QFETCH(int, dataBefore);
    QFETCH(int, logsBefore);
    test::TempDataDir tmp;
    // Gives -1 when the path cannot be examined, which equals none of the wanted modes, so a
    // folder that was not made fails the comparison.
    const auto modeOf = [](const QString &path) {
        struct stat st { };
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    };
    const QString logs = tmp.dataDir() + "/logs";
    if (dataBefore >= 0) {
        // Both folders are made before any rights change, since an ordinary user could not create
        // the logs folder inside a data folder of 0500.
        QVERIFY(QDir().mkpath(logs));
        QCOMPARE(::chmod(QFile::encodeName(logs).constData(), mode_t(logsBefore)), 0);
        QCOMPARE(::chmod(QFile::encodeName(tmp.dataDir()).constData(), mode_t(dataBefore)), 0);
    }
    // A new folder gets 0700. An existing one keeps the owner's bits and loses those of group and
    // others: 0755 & 0700 is 0700, while 0500 stays 0500.
    const int wantData = dataBefore < 0 ? 0700 : dataBefore & 0700;
    const int wantLogs = logsBefore < 0 ? 0700 : logsBefore & 0700;

    QCOMPARE(AppPaths::dataDir(), tmp.dataDir());
    QCOMPARE(modeOf(tmp.dataDir()), wantData);
    // Root passes any rights, so the logs folder is reached whatever they are.
    QCOMPARE(AppPaths::logsDir(), logs);
    QCOMPARE(modeOf(logs), wantLogs);
}

void TestAppPaths::geoDir()
{
    test::TempDataDir tmp;
    // With true the answer is a fixed system path, and asking for it must not create the user's
    // data folder. This has to come before the call with false, which does create it.
    QCOMPARE(AppPaths::geoDir("p1", true), QStringLiteral("/var/lib/tavrine/geo/p1"));
    QVERIFY(!QFileInfo::exists(tmp.dataDir()));
    QCOMPARE(AppPaths::geoDir("p1", false), tmp.dataDir() + "/geo/p1");
    QVERIFY(QFileInfo(tmp.dataDir()).isDir());
    // Only the data folder is made; the geo folder itself is left to the caller.
    QVERIFY(!QFileInfo::exists(tmp.dataDir() + "/geo/p1"));
}

void TestAppPaths::coreDir()
{
    QTemporaryDir root;
    QDir().mkpath(root.filePath("usr/bin"));
    QDir().mkpath(root.filePath("usr/share/tavrine"));
    const QString bin = root.filePath("usr/bin");
    // The share folder is there but has no core program in it, so the answer is still the
    // resources folder: the file decides, not the folder.
    QCOMPARE(AppPaths::coreDirFor(bin), bin + "/resources");
    // The programs are added one at a time, the less preferred place first, so each comparison
    // shows the new place taking over.
    QVERIFY(test::writeFile(root.filePath("usr/share/tavrine/tavrine-core"), "x"));
    QCOMPARE(AppPaths::coreDirFor(bin), root.filePath("usr/share/tavrine"));
    // The package's programs folder wins over the older place.
    QVERIFY(test::writeFile(root.filePath("usr/lib/tavrine/tavrine-core"), "x"));
    QCOMPARE(AppPaths::coreDirFor(bin), root.filePath("usr/lib/tavrine"));

    // The override is cleaned as well, losing the double slash, the dot and the slash at the end.
    EnvOverride env("TAVRINE_CORE_DIR", "/opt//core/./bin/");
    QCOMPARE(AppPaths::coreDir(), QStringLiteral("/opt/core/bin"));
    QCOMPARE(AppPaths::coreExe(), QStringLiteral("/opt/core/bin/tavrine-core"));
}

void TestAppPaths::serviceInstallDir_data()
{
    QTest::addColumn<QByteArray>("unit");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << QByteArray("[Service]\nExecStart=/opt/tavrine/tavrine-core -service\n") << "/opt/tavrine";
    QTest::newRow("indented") << QByteArray("[Service]\n   ExecStart=/opt/tavrine/tavrine-core -service  \n")
                              << "/opt/tavrine";
    // Neither a section header, arguments nor a final line break is needed to find the folder.
    QTest::newRow("no arguments") << QByteArray("ExecStart=/usr/local/lib/tavrine/tavrine-core")
                                  << "/usr/local/lib/tavrine";
    // The key is matched with its letter case, so this unit gives an empty result, just like one
    // without the key.
    QTest::newRow("lower-case key") << QByteArray("execstart=/opt/tavrine/tavrine-core -service\n") << "";
    QTest::newRow("no ExecStart") << QByteArray("[Unit]\nDescription=x\n") << "";
}

void TestAppPaths::serviceInstallDir()
{
    QFETCH(QByteArray, unit);
    QFETCH(QString, expected);
    QTemporaryDir root;
    const QString path = root.filePath("tavrine.service");
    QVERIFY(test::writeFile(path, unit));
    QCOMPARE(AppPaths::serviceInstallDirFrom(path), expected);
    // A missing unit file gives the same empty string as a unit without a usable ExecStart line.
    QCOMPARE(AppPaths::serviceInstallDirFrom(root.filePath("missing.service")), QString());
}

void TestAppPaths::buildDateIsStamped()
{
    // Checked first so that a date text that failed to parse shows up as such and not as a wrong
    // day.
    QVERIFY(buildDate().isValid());
    // The code's own date, whatever day the tree was configured on.
    QCOMPARE(buildDate(), QDate(2026, 12, 3));
}

// Runs with a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestAppPaths)
#include "tst_app_paths.moc"
