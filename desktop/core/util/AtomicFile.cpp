#include "util/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrine {

std::function<SaveFaults::Fault(SaveFaults::Step)> SaveFaults::hook;

namespace {

using SaveFaults::Fault;
using SaveFaults::Step;

// The suffix of a temporary name: six letters and digits, as Qt's own save
// files used, so that their leftovers are recognised too.
constexpr int SuffixLength = 6;

Fault injected(Step step)
{
    return SaveFaults::hook ? SaveFaults::hook(step) : Fault::None;
}

// Saves of one file, and the removal of its leftovers, run one at a time:
// a save begins by removing what interrupted saves left, which would take the
// linked temporary of a save running beside it on another thread, and of two
// saves side by side either rename could come last.
class PathLock {
public:
    explicit PathLock(const QString &path)
        : m_key(QDir::cleanPath(QFileInfo(path).absoluteFilePath()))
    {
        {
            std::lock_guard lock(registry().mutex);
            std::unique_ptr<Entry> &slot = registry().entries[m_key];
            if (!slot)
                slot = std::make_unique<Entry>();
            m_entry = slot.get();
            ++m_entry->users;
        }
        m_entry->mutex.lock();
    }
    ~PathLock()
    {
        m_entry->mutex.unlock();
        std::lock_guard lock(registry().mutex);
        if (--m_entry->users == 0)
            registry().entries.erase(m_key);
    }
    PathLock(const PathLock &) = delete;
    PathLock &operator=(const PathLock &) = delete;

private:
    struct Entry {
        std::mutex mutex;
        int users = 0;
    };
    struct KeyHash {
        size_t operator()(const QString &key) const { return qHash(key); }
    };
    // The files being saved or cleaned now, each with its lock.
    struct Registry {
        std::mutex mutex;
        std::unordered_map<QString, std::unique_ptr<Entry>, KeyHash> entries;
    };
    static Registry &registry()
    {
        static Registry r;
        return r;
    }

    QString m_key;
    Entry *m_entry = nullptr;
};

// What interrupted saves of path left; the caller holds its lock.
void removeLeftovers(const QString &path)
{
    const QFileInfo info(path);
    const QString prefix = info.fileName() + QLatin1Char('.');
    const QDir folder = info.absoluteDir();
    const QStringList candidates = folder.entryList({prefix + QStringLiteral("??????")}, QDir::Files | QDir::Hidden);
    for (const QString &name : candidates) {
        const QStringView suffix = QStringView(name).mid(prefix.size());
        if (suffix.size() == SuffixLength && std::all_of(suffix.begin(), suffix.end(), [](QChar c) {
                return c.unicode() < 128 && c.isLetterOrNumber();
            }))
            QFile::remove(folder.filePath(name));
    }
}

QString temporaryName(const QString &path)
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString name = path + QLatin1Char('.');
    for (int i = 0; i < SuffixLength; ++i)
        name += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(int(sizeof alphabet - 1))]);
    return name;
}

// One save: an unnamed file in the folder, written and synced, then given a
// temporary name and renamed over the target. A kill before the link leaves
// nothing; between link and rename it leaves the temporary name, which the
// next load removes.
class Save {
public:
    Save(const QString &path, QString *error)
        : m_path(path)
        , m_error(error)
    { }
    ~Save()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_crashed && !m_temporary.isEmpty())
            ::unlink(QFile::encodeName(m_temporary).constData());
    }

    bool run(const QByteArray &data)
    {
        // What an earlier save interrupted before its rename left behind.
        removeLeftovers(m_path);
        const QString folder = QFileInfo(m_path).absolutePath();
        if (!QFileInfo(folder).isDir()) {
            QDir().mkpath(folder);
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        const QByteArray target = QFile::encodeName(m_path);
        const QByteArray dir = QFile::encodeName(folder);

        if (!step(Step::Create))
            return m_crashed ? false : fail(QStringLiteral("create"));
        // Owner-only from the first byte: the file never exists with wider
        // rights, whatever the umask.
        m_fd = ::open(dir.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        const bool unnamed = m_fd >= 0;
        if (!unnamed) {
            // File systems without unnamed files: a named one from the start.
            m_temporary = temporaryName(m_path);
            m_fd = ::open(QFile::encodeName(m_temporary).constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
            if (m_fd < 0) {
                m_temporary.clear();
                return fail(QStringLiteral("create"));
            }
        }
        if (!step(Step::Write) || !writeAll(m_fd, data))
            return m_crashed ? false : fail(QStringLiteral("write"));
        // A file that only seems written would replace good data with a hole
        // after a power loss: a failed sync fails the save.
        if (!step(Step::Sync) || ::fdatasync(m_fd) != 0)
            return m_crashed ? false : fail(QStringLiteral("sync"));
        if (unnamed) {
            if (!step(Step::Link))
                return m_crashed ? false : fail(QStringLiteral("link"));
            const QByteArray self = "/proc/self/fd/" + QByteArray::number(m_fd);
            for (int tries = 0; tries < 100; ++tries) {
                m_temporary = temporaryName(m_path);
                if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, QFile::encodeName(m_temporary).constData(),
                             AT_SYMLINK_FOLLOW)
                    == 0)
                    break;
                m_temporary.clear();
                if (errno != EEXIST)
                    return fail(QStringLiteral("link"));
            }
            if (m_temporary.isEmpty())
                return fail(QStringLiteral("link"));
        }
        if (!step(Step::Rename) || ::rename(QFile::encodeName(m_temporary).constData(), target.constData()) != 0)
            return m_crashed ? false : fail(QStringLiteral("rename"));
        m_temporary.clear();
        // The rename itself lives in the folder; its failure to reach the
        // disk is not the caller's to undo, the new file is in place.
        if (step(Step::SyncFolder))
            syncFolder(dir);
        return !m_crashed;
    }

private:
    // False when an injected fault ends the step (errno set for a failure).
    bool step(Step s)
    {
        switch (injected(s)) {
        case Fault::None:
            return true;
        case Fault::Fail:
            errno = EIO;
            return false;
        case Fault::Crash:
            m_crashed = true;
            return false;
        }
        return true;
    }

    bool fail(const QString &what)
    {
        if (m_error)
            *m_error = QStringLiteral("%1 %2: %3").arg(what, m_path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }

    QString m_path;
    QString *m_error;
    int m_fd = -1;
    QString m_temporary;
    bool m_crashed = false;
};

} // namespace

bool writeAll(int fd, const QByteArray &data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

bool syncFolder(const QByteArray &folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool saveFileAtomically(const QString &path, const QByteArray &data, QString *error)
{
    const PathLock lock(path);
    return Save(path, error).run(data);
}

bool saveJsonObject(const QString &path, const QJsonObject &object, QString *error)
{
    return saveFileAtomically(path, QJsonDocument(object).toJson(QJsonDocument::Compact), error);
}

QJsonObject readJsonObject(const QString &path)
{
    return readJsonFile(path).object;
}

JsonFileRead readJsonFile(const QString &path)
{
    removeStaleTemporaries(path);
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        return {{}, file.errorString()};
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return {{}, file.errorString()};
    QJsonParseError problem;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &problem);
    if (problem.error != QJsonParseError::NoError)
        return {{}, QStringLiteral("%1 at byte %2").arg(problem.errorString()).arg(problem.offset)};
    if (!doc.isObject())
        return {{}, QStringLiteral("not a JSON object")};
    return {doc.object(), {}};
}

bool keepDamagedCopy(const QString &path)
{
    const QString keep = path + QStringLiteral(".damaged");
    QFile::remove(keep);
    return QFile::copy(path, keep);
}

bool isSaveTemporary(const QString &fileName)
{
    static const QRegularExpression pattern(QStringLiteral("^[^/]+\\.[^./]+\\.[A-Za-z0-9]{6}$"));
    return pattern.match(fileName).hasMatch();
}

void removeStaleTemporaries(const QString &path)
{
    const PathLock lock(path);
    removeLeftovers(path);
}

} // namespace tavrine
