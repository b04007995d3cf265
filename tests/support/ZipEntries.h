// Reading back the ZIP archives the program writes (its reports). Header
// only: the suites that read archives link the ZIP library themselves.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <zip.h>

namespace tavrine::test {

struct ZipEntry {
    QString name;
    QByteArray data;
    zip_uint16_t method = 0; // ZIP_CM_*
};

// Every entry of the archive at path, in archive order; nothing when the
// archive does not open or fails the library's consistency check.
inline QList<ZipEntry> zipEntries(const QString &path)
{
    QList<ZipEntry> entries;
    int code = 0;
    zip_t *zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!zip)
        return entries;
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_index(zip, zip_uint64_t(i), 0, &st);
        QByteArray data(qsizetype(st.size), '\0');
        zip_file_t *file = zip_fopen_index(zip, zip_uint64_t(i), 0);
        zip_fread(file, data.data(), st.size);
        zip_fclose(file);
        entries.append({QString::fromUtf8(st.name), data, st.comp_method});
    }
    zip_close(zip);
    return entries;
}

} // namespace tavrine::test
