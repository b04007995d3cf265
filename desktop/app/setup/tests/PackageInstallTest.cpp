// The package as a user meets it: installed with apt into a fresh Debian 12
// root made by debootstrap, run there (both programs, the service install, a
// headless connection through a loopback server), upgraded to a higher
// version and purged. The root is a chroot in a private mount namespace per
// command; it shares the machine's loopback, so the servers run out here.
#include "BuiltPaths.h"
#include "EngineCheck.h"
#include "HttpPeer.h"
#include "LoopbackPorts.h"
#include "model/Version.h"
#include "settings/SettingsKeys.h"

#include "Prerequisite.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>
#include <unistd.h>

using namespace tavrine;
using namespace tavrine::test;

namespace {

const QString ClientId = QStringLiteral("5b0e1c6e-2f55-4c0b-9d5f-3c1d2e4a6b71");
const QString Suite = QStringLiteral("bookworm");
const QString Mirror = QStringLiteral("http://deb.debian.org/debian");
const QString Home = QStringLiteral("/home/tester");

bool waitUntil(const std::function<bool()> &condition, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return condition();
}

// Runs a program to its end: its exit code (-1 when it did not end in
// time), its output and errors merged into `out`.
int run(const QString &program, const QStringList &args, QString *out = nullptr, int ms = 600000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, args);
    if (!process.waitForFinished(ms)) {
        process.kill();
        process.waitForFinished(5000);
        if (out)
            *out = QString::fromUtf8(process.readAll()) + QStringLiteral("\n(did not end in time)");
        return -1;
    }
    if (out)
        *out = QString::fromUtf8(process.readAll());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
}

QString cacheDir()
{
    const QByteArray xdg = qgetenv("XDG_CACHE_HOME");
    const QString base = xdg.isEmpty() ? QDir::homePath() + QStringLiteral("/.cache") : QString::fromLocal8Bit(xdg);
    return base + QStringLiteral("/tavrine");
}

QString architecture()
{
    QString out;
    run(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")}, &out, 10000);
    return out.trimmed();
}

// A reachable mirror: debootstrap and apt need it.
bool mirrorReachable()
{
    QTcpSocket socket;
    socket.connectToHost(QUrl(Mirror).host(), 80);
    return socket.waitForConnected(15000);
}

// The package of this build (cpack) into each folder, with the version
// given for it or its own; both made at once. The packages' paths, empty
// for one cpack did not make.
QStringList makePackages(const QList<QPair<QString, QString>> &dirsAndVersions, QString *log)
{
    std::vector<std::unique_ptr<QProcess>> runs;
    for (const auto &[dir, version] : dirsAndVersions) {
        QStringList args {QStringLiteral("--config"), QString::fromUtf8(CPACK_CONFIG), QStringLiteral("-B"), dir};
        if (!version.isEmpty())
            args << QStringLiteral("-D") << QStringLiteral("CPACK_PACKAGE_VERSION=") + version;
        runs.push_back(std::make_unique<QProcess>());
        runs.back()->setProcessChannelMode(QProcess::MergedChannels);
        runs.back()->start(QStringLiteral("cpack"), args);
    }
    QStringList debs;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        runs[i]->waitForFinished(600000);
        *log += QString::fromUtf8(runs[i]->readAll());
        const QString dir = dirsAndVersions[int(i)].first;
        const QStringList made = QDir(dir).entryList({QStringLiteral("*.deb")}, QDir::Files);
        debs << (made.size() == 1 ? dir + QLatin1Char('/') + made.first() : QString());
    }
    return debs;
}

// A fresh minimal Debian root in `root`, unpacked from a tar of
// debootstrap's output kept between runs; its name holds what went into it.
bool bootstrap(const QString &root, QString *log)
{
    const QString recipe = QStringList {Suite, QStringLiteral("minbase"), architecture(), Mirror}.join(' ');
    const QString key = QString::fromLatin1(QCryptographicHash::hash(recipe.toUtf8(), QCryptographicHash::Sha256).toHex().left(12));
    const QString tar = cacheDir() + QStringLiteral("/debootstrap-%1-%2.tar").arg(Suite, key);
    if (!QFileInfo::exists(tar)) {
        QDir().mkpath(cacheDir());
        QTemporaryDir made(cacheDir() + QStringLiteral("/debootstrap-XXXXXX"));
        QString out;
        // A second try for a download the mirror cut short.
        const QStringList args {QStringLiteral("--variant=minbase"), QStringLiteral("--arch=") + architecture(), Suite, made.path(), Mirror};
        if (run(QStringLiteral("debootstrap"), args, &out, 1200000) != 0
            && (!QDir(made.path()).removeRecursively() || !QDir().mkpath(made.path())
                || run(QStringLiteral("debootstrap"), args, &out, 1200000) != 0)) {
            *log = QStringLiteral("debootstrap failed:\n") + out.right(3000);
            return false;
        }
        // Written whole before it is named: a run cut short leaves no half tar.
        const QString part = tar + QStringLiteral(".part");
        if (run(QStringLiteral("tar"), {QStringLiteral("-C"), made.path(), QStringLiteral("-cf"), part, QStringLiteral(".")}, &out) != 0
            || !QFile::rename(part, tar)) {
            QFile::remove(part);
            *log = QStringLiteral("tar of the root failed:\n") + out;
            return false;
        }
    }
    QString out;
    if (run(QStringLiteral("tar"), {QStringLiteral("-C"), root, QStringLiteral("-xpf"), tar}, &out) != 0) {
        *log = QStringLiteral("unpacking ") + tar + QStringLiteral(" failed:\n") + out;
        return false;
    }
    return true;
}

// Every path under the root, relative to it, symbolic links not followed.
QSet<QString> listing(const QString &root)
{
    QSet<QString> paths;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        paths.insert(it.next().mid(root.size()));
    return paths;
}

// The processes whose root is the chroot.
QStringList processesIn(const QString &root)
{
    QStringList found;
    const QString canonical = QFileInfo(root).canonicalFilePath();
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        entry.toLongLong(&ok);
        if (ok && QFileInfo(QStringLiteral("/proc/%1/root").arg(entry)).symLinkTarget() == canonical)
            found << entry + QLatin1Char(' ') + QString::fromUtf8(readFile(QStringLiteral("/proc/%1/comm").arg(entry))).trimmed();
    }
    return found;
}

class DebianRoot {
public:
    explicit DebianRoot(const QString &root)
        : m_root(root)
        , m_archives(cacheDir() + QStringLiteral("/apt-archives-") + Suite)
    {
        QDir().mkpath(m_archives + QStringLiteral("/partial"));
    }
    QString path(const QString &inside) const { return m_root + inside; }

    // The command as the root's own: its /proc, the machine's /dev and the
    // kept downloads of apt mounted in a mount namespace that ends with it.
    QStringList wrap(const QStringList &command, const QStringList &env = {}) const
    {
        static const char *script =
            "r=$1; a=$2; shift 2; "
            "mount -t proc proc \"$r/proc\" && mount --rbind /dev \"$r/dev\" && "
            "mount --bind \"$a\" \"$r/var/cache/apt/archives\" && exec chroot \"$r\" \"$@\"";
        QStringList args {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                          QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"), QString::fromLatin1(script),
                          QStringLiteral("sh"), m_root, m_archives, QStringLiteral("/usr/bin/env"), QStringLiteral("-i"),
                          QStringLiteral("PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"),
                          QStringLiteral("LANG=C.UTF-8"), QStringLiteral("DEBIAN_FRONTEND=noninteractive"),
                          QStringLiteral("HOME=/root")};
        return args + env + command;
    }
    int run(const QStringList &command, QString *out = nullptr, int ms = 600000) const
    {
        return ::run(QStringLiteral("unshare"), wrap(command), out, ms);
    }
    QString output(const QStringList &command) const
    {
        QString out;
        return run(command, &out, 60000) == 0 ? out : QStringLiteral("FAILED: ") + out;
    }
    int apt(const QStringList &args, QString *out) const
    {
        // Downloads kept outside the root as root writes them, files
        // written without syncing each one: a fresh root on every run.
        return run(QStringList {QStringLiteral("apt-get"), QStringLiteral("-y"), QStringLiteral("-q"),
                                QStringLiteral("-o"), QStringLiteral("APT::Sandbox::User=root"),
                                QStringLiteral("-o"), QStringLiteral("Dpkg::Options::=--force-unsafe-io"),
                                QStringLiteral("-o"), QStringLiteral("APT::Keep-Downloaded-Packages=true"),
                                QStringLiteral("-o"), QStringLiteral("Acquire::Retries=5")}
                       + args,
                   out, 1200000);
    }

private:
    QString m_root;
    QString m_archives;
};

// The files (not folders) the installed package owns, by dpkg's own list.
QStringList packageFiles(const DebianRoot &root)
{
    QStringList files;
    for (const QString &line : root.output({QStringLiteral("dpkg-query"), QStringLiteral("-L"), QStringLiteral("tavrine")}).split('\n')) {
        const QString path = line.trimmed();
        if (path.startsWith('/') && QFileInfo(root.path(path)).isFile())
            files << path;
    }
    return files;
}

QString installedVersion(const DebianRoot &root)
{
    return root.output({QStringLiteral("dpkg-query"), QStringLiteral("-W"), QStringLiteral("-f"), QStringLiteral("${Status} ${Version}"),
                        QStringLiteral("tavrine")})
        .trimmed();
}

// The folder the installed unit runs the core from.
QString serviceDir(const DebianRoot &root)
{
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^ExecStart=(\\S+)/tavrine-core "), QRegularExpression::MultilineOption)
                                          .match(QString::fromUtf8(readFile(root.path(QStringLiteral("/etc/systemd/system/tavrine.service")))));
    return m.hasMatch() ? m.captured(1) : QString();
}

QStringList takeSystemctlCalls(const DebianRoot &root)
{
    const QString log = root.path(QStringLiteral("/tmp/systemctl.calls"));
    const QStringList calls = QString::fromUtf8(readFile(log)).split('\n', Qt::SkipEmptyParts);
    QFile::remove(log);
    return calls;
}

// A request on the headless instance's control socket; its answer.
QJsonObject ask(const QString &socket, const QJsonObject &request)
{
    QLocalSocket client;
    client.connectToServer(socket);
    if (!client.waitForConnected(1000))
        return {};
    client.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    client.flush();
    while (!client.canReadLine()) {
        if (!client.waitForReadyRead(5000))
            return {};
    }
    return QJsonDocument::fromJson(client.readLine()).object();
}

} // namespace

TEST(PackageInstall, InstallsRunsUpgradesAndPurgesInAFreshDebianRoot)
{
    TAVRINE_REQUIRE(::geteuid() == 0, "root, to make and enter a Debian root");
    for (const char *tool : {"debootstrap", "unshare", "chroot"})
        TAVRINE_REQUIRE(!QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty(), std::string(tool) + " on the search path");
    TAVRINE_REQUIRE(mirrorReachable(), "network: " + Mirror.toStdString() + " unreachable");
    TAVRINE_REQUIRE(QFileInfo(enginePath()).isExecutable(), "the engine " + enginePath().toStdString());

    // The package, and the same rebuilt with a higher version.
    QTemporaryDir work;
    ASSERT_TRUE(QDir().mkpath(work.filePath(QStringLiteral("first"))) && QDir().mkpath(work.filePath(QStringLiteral("next"))));
    QString log;
    const QString higher = QString::fromLatin1(AppVersion) + QStringLiteral("+1");
    const QStringList debs =
        makePackages({{work.filePath(QStringLiteral("first")), QString()}, {work.filePath(QStringLiteral("next")), higher}}, &log);
    ASSERT_FALSE(debs.contains(QString())) << "cpack made no package:\n" << log.toStdString();
    const QString first = debs.at(0);
    const QString next = debs.at(1);
    log.clear();

    QTemporaryDir rootDir;
    ASSERT_TRUE(rootDir.isValid());
    ASSERT_TRUE(bootstrap(rootDir.path(), &log)) << log.toStdString();
    const DebianRoot root(rootDir.path());

    // The machine's resolver and the distribution's updates, as a fresh
    // install has them; no daemon starts in a chroot; systemctl records
    // (where the search path apt gives the maintainer scripts finds it).
    ASSERT_TRUE(QFile::remove(root.path(QStringLiteral("/etc/resolv.conf"))) || !QFileInfo::exists(root.path(QStringLiteral("/etc/resolv.conf"))));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/etc/resolv.conf"), root.path(QStringLiteral("/etc/resolv.conf"))));
    ASSERT_TRUE(writeFile(root.path(QStringLiteral("/etc/apt/sources.list")),
                          QStringLiteral("deb %1 %2 main\ndeb %1 %2-updates main\ndeb http://deb.debian.org/debian-security %2-security main\n")
                              .arg(Mirror, Suite)
                              .toUtf8()));
    ASSERT_TRUE(writeFile(root.path(QStringLiteral("/usr/sbin/policy-rc.d")), "#!/bin/sh\nexit 101\n"));
    ASSERT_TRUE(writeFile(root.path(QStringLiteral("/usr/bin/systemctl")), "#!/bin/sh\necho \"$*\" >> /tmp/systemctl.calls\nexit 0\n"));
    for (const char *script : {"/usr/sbin/policy-rc.d", "/usr/bin/systemctl"})
        QFile::setPermissions(root.path(QLatin1String(script)), QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther | QFileDevice::ExeOther);
    ASSERT_TRUE(QDir().mkpath(root.path(Home + QStringLiteral("/.config/Tavrine"))));
    ASSERT_TRUE(QFile::copy(first, root.path(QStringLiteral("/tmp/first.deb"))));
    ASSERT_TRUE(QFile::copy(next, root.path(QStringLiteral("/tmp/next.deb"))));
    const QSet<QString> before = listing(rootDir.path());

    // Installed as a user does it, with what it depends on.
    ASSERT_EQ(root.apt({QStringLiteral("update")}, &log), 0) << log.toStdString();
    ASSERT_EQ(root.apt({QStringLiteral("install"), QStringLiteral("--no-install-recommends"), QStringLiteral("/tmp/first.deb")}, &log), 0)
        << log.right(4000).toStdString();
    EXPECT_EQ(installedVersion(root), QStringLiteral("install ok installed ") + QString::fromLatin1(AppVersion));
    // Nothing it brings enables a service of its own (as systemd would
    // start it at boot; the links are made without systemd too).
    QStringList enabled;
    for (const QString &path : listing(rootDir.path()) - before) {
        if (path.startsWith(QLatin1String("/etc/systemd/system/")) && path.contains(QLatin1String(".wants/")))
            enabled << path;
    }
    EXPECT_EQ(enabled.join(' ').toStdString(), std::string());
    const QStringList files = packageFiles(root);
    ASSERT_TRUE(files.contains(QStringLiteral("/usr/lib/tavrine/tavrine-core"))) << files.join(' ').toStdString();

    // Both programs start with the libraries the package brought.
    EXPECT_EQ(root.output({QStringLiteral("tavrine"), QStringLiteral("--version")}).trimmed(),
              QStringLiteral("tavrine ") + QString::fromLatin1(AppVersion));
    EXPECT_EQ(root.output({QStringLiteral("/usr/lib/tavrine/tavrine-core"), QStringLiteral("--version")}).trimmed(),
              QStringLiteral("tavrine-core ") + QString::fromLatin1(AppVersion));

    // A headless start connects through a loopback VMess server (the
    // engine out here) and fetches a page through its SOCKS port.
    const QByteArray page(256 * 1024, 'p');
    HttpPeer site([&](const HttpRequest &) { return HttpAnswer {200, page, "application/octet-stream", false, {}}; });
    const int serverPort = freePort();
    QProcess server;
    server.start(enginePath(), {QStringLiteral("-config"), QStringLiteral("stdin:")});
    ASSERT_TRUE(server.waitForStarted()) << server.errorString().toStdString();
    const QJsonObject serverConfig {
        {"inbounds",
         QJsonArray {QJsonObject {{"listen", "127.0.0.1"},
                                  {"port", serverPort},
                                  {"protocol", "vmess"},
                                  {"settings", QJsonObject {{"clients", QJsonArray {QJsonObject {{"id", ClientId}, {"alterId", 0}}}}}}}}},
        {"outbounds",
         QJsonArray {QJsonObject {{"protocol", "freedom"},
                                  {"settings", QJsonObject {{"redirect", QStringLiteral("127.0.0.1:%1").arg(site.port())}}}}}}};
    server.write(QJsonDocument(serverConfig).toJson());
    server.closeWriteChannel();
    ASSERT_TRUE(waitUntil(
        [&] {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, quint16(serverPort));
        return probe.waitForConnected(100);
        },
        20000));
    const int socksPort = freePort();
    const QString data = root.path(Home + QStringLiteral("/.config/Tavrine"));
    ASSERT_TRUE(writeFile(data + QStringLiteral("/settings.json"),
                          QJsonDocument(QJsonObject {{SettingsKey::DesktopTunnelMode, "PROXY_ONLY"}, {SettingsKey::LocalSocksPort, socksPort}})
                              .toJson()));
    ASSERT_TRUE(writeFile(
        data + QStringLiteral("/profiles.json"),
        QJsonDocument(QJsonObject {{"profiles",
                                    QJsonArray {QJsonObject {{"id", "vm"},
                                                             {"name", "Loopback"},
                                                             {"outbound", QJsonObject {{"protocol", "VMESS"},
                                                                                       {"address", "127.0.0.1"},
                                                                                       {"port", serverPort},
                                                                                       {"credential", ClientId},
                                                                                       {"encryption", "zero"}}}}}},
                                   {"selectedProfileId", "vm"}})
            .toJson()));
    {
        QProcess headless;
        headless.setProcessChannelMode(QProcess::ForwardedChannels);
        headless.start(QStringLiteral("unshare"),
                       root.wrap({QStringLiteral("tavrine"), QStringLiteral("--headless")},
                                 {QStringLiteral("HOME=") + Home, QStringLiteral("XDG_CONFIG_HOME=") + Home + QStringLiteral("/.config"),
                                  QStringLiteral("XDG_DATA_HOME=") + Home + QStringLiteral("/.local/share")}));
        ASSERT_TRUE(headless.waitForStarted()) << headless.errorString().toStdString();
        const QString socket = root.path(QStringLiteral("/tmp/tavrine-0/tavrine-control.sock"));
        ASSERT_TRUE(waitUntil([&] { return !ask(socket, {{"method", "state"}}).isEmpty(); }, 30000)) << "the headless instance answers";
        ask(socket, {{"method", "connect"}});
        QJsonObject state;
        ASSERT_TRUE(waitUntil(
            [&] {
            state = ask(socket, {{"method", "state"}});
            return state.value("state").toString() == QLatin1String("connected");
            },
            60000))
            << QJsonDocument(state).toJson().toStdString();

        QNetworkAccessManager network;
        network.setProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), quint16(socksPort)));
        QNetworkReply *reply = network.get(QNetworkRequest(QUrl(QStringLiteral("http://site.test/page"))));
        ASSERT_TRUE(waitUntil([&] { return reply->isFinished(); }, 60000));
        EXPECT_EQ(reply->error(), QNetworkReply::NoError) << reply->errorString().toStdString();
        EXPECT_EQ(reply->readAll(), page);
        delete reply;

        headless.closeWriteChannel();
        ASSERT_TRUE(waitUntil([&] { return headless.state() == QProcess::NotRunning; }, 30000));
        EXPECT_EQ(headless.exitCode(), 0);
    }
    server.kill();
    server.waitForFinished(5000);
    ASSERT_TRUE(waitUntil([&] { return processesIn(rootDir.path()).isEmpty(); }, 20000)) << processesIn(rootDir.path()).join(", ").toStdString();
    // The user's own folder is theirs: no package removal touches it.
    ASSERT_TRUE(QDir(root.path(Home)).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(root.path(Home)));

    // A build that could not make the geo files packs none; the service
    // install needs both, so stand-ins go where the package puts them.
    QStringList standIns;
    for (const char *name : {"geoip.dat", "geosite.dat"}) {
        const QString path = QStringLiteral("/usr/lib/tavrine/") + QLatin1String(name);
        if (!files.contains(path)) {
            ASSERT_TRUE(writeFile(root.path(path), "geo"));
            standIns << path;
        }
    }

    // The service install from the package's own folder: the unit, and
    // every file there copied beside the installed core.
    EXPECT_EQ(root.run({QStringLiteral("/usr/lib/tavrine/tavrine-core"), QStringLiteral("-install"), QStringLiteral("/usr/lib/tavrine"),
                        QStringLiteral("1000")},
                       &log),
              0)
        << log.toStdString();
    const QString installed = serviceDir(root);
    ASSERT_FALSE(installed.isEmpty()) << readFile(root.path(QStringLiteral("/etc/systemd/system/tavrine.service"))).toStdString();
    QStringList libFiles;
    for (const QString &file : files + standIns) {
        if (file.startsWith(QLatin1String("/usr/lib/tavrine/")))
            libFiles << QFileInfo(file).fileName();
    }
    for (const QString &name : libFiles)
        EXPECT_EQ(readFile(root.path(installed + QLatin1Char('/') + name)), readFile(root.path(QStringLiteral("/usr/lib/tavrine/") + name)))
            << name.toStdString();
    EXPECT_EQ(readFile(root.path(QStringLiteral("/var/lib/tavrine/users"))), "1000\n");
    const QStringList calls = takeSystemctlCalls(root);
    EXPECT_TRUE(calls.contains(QStringLiteral("enable tavrine.service")) && calls.contains(QStringLiteral("restart tavrine.service")))
        << calls.join(", ").toStdString();

    // The upgrade reinstalls the service from the new package for its users.
    ASSERT_TRUE(writeFile(root.path(installed + QStringLiteral("/tavrine-engine")), "an older engine"));
    ASSERT_EQ(root.apt({QStringLiteral("install"), QStringLiteral("--no-install-recommends"), QStringLiteral("/tmp/next.deb")}, &log), 0)
        << log.right(4000).toStdString();
    EXPECT_EQ(installedVersion(root), QStringLiteral("install ok installed ") + higher);
    EXPECT_EQ(readFile(root.path(installed + QStringLiteral("/tavrine-engine"))),
              readFile(root.path(QStringLiteral("/usr/lib/tavrine/tavrine-engine"))))
        << log.right(3000).toStdString();
    EXPECT_EQ(readFile(root.path(QStringLiteral("/var/lib/tavrine/users"))), "1000\n");
    EXPECT_TRUE(takeSystemctlCalls(root).contains(QStringLiteral("restart tavrine.service")));

    // The purge leaves nothing of ours: no file of the package, nothing
    // named after it that was not there before, no process.
    for (const QString &path : standIns)
        QFile::remove(root.path(path));
    const QStringList owned = packageFiles(root);
    ASSERT_EQ(root.apt({QStringLiteral("purge"), QStringLiteral("tavrine")}, &log), 0) << log.right(4000).toStdString();
    EXPECT_FALSE(installedVersion(root).startsWith(QLatin1String("install ok"))) << installedVersion(root).toStdString();
    for (const QString &file : owned)
        EXPECT_FALSE(QFileInfo::exists(root.path(file)) && !before.contains(file)) << file.toStdString();
    QStringList left;
    for (const QString &path : listing(rootDir.path()) - before) {
        if (path.contains(QLatin1String("tavrine"), Qt::CaseInsensitive) && !path.startsWith(QLatin1String("/tmp/")))
            left << path;
    }
    left.sort();
    EXPECT_EQ(left, QStringList());
    EXPECT_EQ(processesIn(rootDir.path()), QStringList());
}
