/*
 * Gives tests a home folder of their own and small helpers for files and processes. The data
 * folder is built from environment overrides that each save the old value and put it back on
 * destruction. The process helpers read /proc afresh on each call, so an answer holds only for
 * that moment.
 */
#include "TestSupport.h"

#include "BuiltPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdlib>

namespace tavrine::test {

EnvOverride::EnvOverride(const char *name, std::optional<QByteArray> value)
    : m_name(name)
{
    if (qEnvironmentVariableIsSet(name))
        m_old = qgetenv(name);
    // An empty value still sets the variable; only nullopt removes it.
    if (value)
        qputenv(name, *value);
    else
        qunsetenv(name);
}

EnvOverride::~EnvOverride()
{
    if (m_old)
        qputenv(m_name.constData(), *m_old);
    else
        qunsetenv(m_name.constData());
}

static QByteArray pathBelow(const QTemporaryDir &dir, const char *name)
{
    const QString p = dir.filePath(QString::fromLatin1(name));
    QDir().mkpath(p);
    return QFile::encodeName(p);
}

// Relies on m_dir being declared first: it exists before pathBelow uses it, and is removed only
// after the overrides have restored the environment.
TempDataDir::TempDataDir()
    : m_appData("APPDATA", pathBelow(m_dir, "appdata"))
    , m_config("XDG_CONFIG_HOME", pathBelow(m_dir, "config"))
    , m_home("HOME", pathBelow(m_dir, "home"))
    , m_gsettings("GSETTINGS_BACKEND", QByteArray("keyfile"))
{ }

QString TempDataDir::dataDir() const
{
    return m_dir.filePath(QStringLiteral("appdata/Tavrine"));
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(data) == data.size();
}

QString sourceDir()
{
    return QString::fromUtf8(TAVRINE_TEST_SOURCE_DIR);
}

QString binaryDir()
{
    return QString::fromUtf8(TAVRINE_TEST_BINARY_DIR);
}

qint64 statusNumber(qint64 pid, const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The colon makes the whole field name match, not just its beginning. For "VmRSS", a line
    // holding "5120 kB" after the colon is trimmed, cut at the space and gives 5120.
    const QByteArray head = field + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(head))
            return line.mid(head.size()).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

qint64 parentOf(qint64 pid)
{
    return statusNumber(pid, "PPid");
}

bool alive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The program name stands in parentheses and may itself hold spaces or ')', so the search is
    // for the last one. In "42 (a b) S 1" the letter two places after it is the state, S.
    return line.mid(line.lastIndexOf(')') + 2, 1) != "Z";
}

} // namespace tavrine::test
