// Where things live: the per-user data folder and its logs, the folder of
// the core program shipped with the desktop program, the installed system
// service's folders and the geo folders of routing profiles. Stateless and
// safe to call from any thread; nothing is cached.
#pragma once

#include <QString>
#include <QStringList>

namespace tavrine {

class AppPaths {
public:
    static inline const QString CoreExeName = QStringLiteral("tavrine-core");
    // The proxy engine program, installed beside the core.
    static inline const QString EngineExeName = QStringLiteral("tavrine-engine");
    // The outside TUN providers, beside the core when the build or package has them.
    static inline const QStringList TunProviderExeNames = {QStringLiteral("sing-box"), QStringLiteral("tun2proxy-bin")};
    static inline const QString ServiceStateDir = QStringLiteral("/var/lib/tavrine");
    static inline const QString ServiceLogsDir = QStringLiteral("/var/lib/tavrine/logs");
    static inline const QString ServiceUnitFile = QStringLiteral("/etc/systemd/system/tavrine.service");

    // The per-user data folder, created if missing; private to the user
    // (0700), an existing one with wider rights is tightened.
    static QString dataDir();
    // dataDir() + "/logs", created if missing; private like the data folder.
    static QString logsDir();
    static QString serviceLogsDir() { return ServiceLogsDir; }
    // The geo folder of routing profile `name`; not created.
    static QString geoDir(const QString &name, bool system);
    // The folder of the core program shipped beside the desktop program.
    static QString coreDir();
    static QString coreExe();
    // The installed service's program folder, or empty when not installed.
    static QString serviceInstallDir();

    // The same, with the program folder and unit file given, for tests and
    // for callers that know them.
    static QString coreDirFor(const QString &programDir);
    static QString serviceInstallDirFrom(const QString &unitFile);
};

} // namespace tavrine
