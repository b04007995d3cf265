#include "log/LogArchive.h"

#include "util/AtomicFile.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

namespace tavrine {

namespace {

// The last configuration sent to the engine holds every credential of the
// server in the clear, and a save's leftover temporary file may hold an older
// copy of it: neither leaves the machine in a report.
bool keptOut(const QString &fileName)
{
    return fileName == QLatin1String("last-config.json") || isSaveTemporary(fileName);
}

// The archive is owner-only from its first byte: the writer keeps the rights
// of the file it replaces, so an owner-only empty file is put there first.
bool prepareTarget(const QString &zipPath)
{
    const QByteArray native = QFile::encodeName(zipPath);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    const bool ok = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    return ok;
}

// Regular files below `root`, hidden ones included, no symbolic links and
// none kept out, as paths relative to `root` in a stable order.
QStringList filesBelow(const QString &root)
{
    QStringList files;
    const QDir base(root);
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        if (info.isFile() && !info.isSymLink() && !keptOut(info.fileName()))
            files << base.relativeFilePath(info.filePath());
    }
    files.sort();
    return files;
}

bool addSource(zip_t *zip, const QString &name, zip_source_t *source)
{
    const zip_int64_t index = zip_file_add(zip, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
        zip_source_free(source);
        return false;
    }
    // Deflate every entry, even where storing would be smaller.
    return zip_set_file_compression(zip, zip_uint64_t(index), ZIP_CM_DEFLATE, 0) == 0;
}

bool addBuffer(zip_t *zip, const QString &name, const QByteArray &data)
{
    // libzip frees the copy once the archive is written.
    void *copy = malloc(size_t(qMax<qsizetype>(data.size(), 1)));
    if (!copy)
        return false;
    memcpy(copy, data.constData(), size_t(data.size()));
    zip_source_t *source = zip_source_buffer(zip, copy, zip_uint64_t(data.size()), 1);
    if (!source) {
        free(copy);
        return false;
    }
    return addSource(zip, name, source);
}

bool addFile(zip_t *zip, const QString &name, const QString &path, QString *error)
{
    // Open it ourselves first: an unreadable file must name its own error.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // libzip reads the file when the archive is closed, so large logs are
    // streamed rather than held in memory.
    zip_source_t *source = zip_source_file(zip, QFile::encodeName(path).constData(), 0, -1);
    if (!source)
        return false;
    return addSource(zip, name, source);
}

// The file's text, when it is text: valid UTF-8 without NUL bytes.
std::optional<QString> textOf(const QString &path, QString *error, bool *readable)
{
    QFile file(path);
    *readable = file.open(QIODevice::ReadOnly);
    if (!*readable) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    if (bytes.contains('\0'))
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

bool writeLogArchive(const QString &zipPath, const QString &summary, const QMap<QString, QString> &folders,
                     QString *error, const ArchiveTextFilter &textFilter)
{
    const auto fail = [&](zip_t *zip) {
        if (zip)
            zip_discard(zip);
        QFile::remove(zipPath);
        if (error && error->isEmpty())
            *error = QStringLiteral("Unable to write log archive");
        return false;
    };
    if (error)
        error->clear();

    if (!prepareTarget(zipPath))
        return fail(nullptr);
    int code = 0;
    zip_t *zip = zip_open(QFile::encodeName(zipPath).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!zip)
        return fail(nullptr);

    if (!addBuffer(zip, QStringLiteral("summary.txt"), (textFilter ? textFilter(summary) : summary).toUtf8()))
        return fail(zip);

    for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
        if (!QFileInfo(it.value()).isDir())
            continue;
        const QDir root(it.value());
        for (const QString &relative : filesBelow(it.value())) {
            const QString name = it.key() + QLatin1Char('/') + relative;
            if (textFilter) {
                bool readable = false;
                const std::optional<QString> text = textOf(root.filePath(relative), error, &readable);
                if (!readable)
                    return fail(zip);
                if (text) {
                    if (!addBuffer(zip, name, textFilter(*text).toUtf8()))
                        return fail(zip);
                    continue;
                }
            }
            if (!addFile(zip, name, root.filePath(relative), error))
                return fail(zip);
        }
    }

    if (zip_close(zip) < 0)
        return fail(zip);
    // Whatever rights the writer gave its own temporary file.
    if (!QFile::setPermissions(zipPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return fail(nullptr);
    return true;
}

} // namespace tavrine
