// Shared test helpers: scoped environment variables and a private temporary
// data folder, so no test reads or writes the user's own files.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <optional>

namespace tavrine::test {

// Sets (or with std::nullopt, removes) one environment variable for the
// lifetime of the object and restores the old value afterwards.
class EnvOverride {
public:
    EnvOverride(const char *name, std::optional<QByteArray> value);
    ~EnvOverride();
    EnvOverride(const EnvOverride &) = delete;
    EnvOverride &operator=(const EnvOverride &) = delete;

private:
    QByteArray m_name;
    std::optional<QByteArray> m_old;
};

// A temporary folder that stands in for the user's home: APPDATA,
// XDG_CONFIG_HOME and HOME point below it while the object lives, and
// gsettings keeps its values in a file there instead of the user's dconf.
class TempDataDir {
public:
    TempDataDir();
    QString path() const { return m_dir.path(); }
    QString file(const QString &relative) const { return m_dir.filePath(relative); }
    // The folder the program keeps its data in under this root.
    QString dataDir() const;

private:
    QTemporaryDir m_dir;
    EnvOverride m_appData;
    EnvOverride m_config;
    EnvOverride m_home;
    EnvOverride m_gsettings;
};

// Reads a whole file; an empty array when it cannot be read.
QByteArray readFile(const QString &path);
// Writes a whole file, creating its folder; false on failure.
bool writeFile(const QString &path, const QByteArray &data);
// The source tree's root, for fixtures.
QString sourceDir();
// The build tree's root, for built programs such as tavrine-core.
QString binaryDir();

// A number of /proc/<pid>/status ("PPid", "VmRSS" in KiB), or -1.
qint64 statusNumber(qint64 pid, const QByteArray &field);
// A process's parent, or -1 when it is gone.
qint64 parentOf(qint64 pid);
// True while the process runs (a zombie counts as ended).
bool alive(qint64 pid);

} // namespace tavrine::test
