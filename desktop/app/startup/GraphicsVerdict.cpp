/*
 * Keeps the result of an OpenGL test in a JSON file and hands it back only while its circumstances
 * are unchanged. remember() writes the answer with the environment text and a stamp of each
 * library; remembered() compares that text, stamps the same paths again and gives up at the first
 * difference. Both sides must build stamps through fileStamp(), or no kept answer would ever
 * match.
 */
#include "startup/GraphicsVerdict.h"

#include "model/AppPaths.h"
#include "util/AtomicFile.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

namespace tavrine::GraphicsVerdict {

namespace {

// A file as it is on disk now; empty when it is gone.
QJsonObject fileStamp(const QString &file)
{
    const QFileInfo info(file);
    if (!info.exists())
        return {};
    // Written as strings, size and time come back from JSON exactly as they were, which the
    // comparison of whole objects in remembered() needs.
    return {{QStringLiteral("path"), file},
            {QStringLiteral("size"), QString::number(info.size())},
            {QStringLiteral("modified"), QString::number(info.lastModified().toMSecsSinceEpoch())}};
}

} // namespace

QString path()
{
    return AppPaths::dataDir() + QStringLiteral("/graphics-check.json");
}

QString environment()
{
    QStringList parts;
    // Names and order are part of the compared text, so changing this list voids every kept
    // answer. An unset variable and an empty one give the same line, such as "DISPLAY=".
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "QT_XCB_GL_INTEGRATION",
                             "LIBGL_ALWAYS_SOFTWARE", "GALLIUM_DRIVER", "MESA_LOADER_DRIVER_OVERRIDE",
                             "__GLX_VENDOR_LIBRARY_NAME", "__EGL_VENDOR_LIBRARY_FILENAMES", "LD_LIBRARY_PATH"})
        parts << QString::fromLatin1(name) + QLatin1Char('=') + qEnvironmentVariable(name);
    return parts.join(QLatin1Char('\n'));
}

std::optional<OpenGlProbe::Result> remembered(const QString &file, const QString &environment)
{
    const QJsonObject kept = readJsonObject(file);
    const QJsonArray files = kept.value(QStringLiteral("files")).toArray();
    // A test that loaded nothing says nothing about the driver.
    if (kept.value(QStringLiteral("environment")).toString() != environment || files.isEmpty())
        return std::nullopt;
    OpenGlProbe::Result result;
    for (const auto &entry : files) {
        const QJsonObject stamp = entry.toObject();
        const QString library = stamp.value(QStringLiteral("path")).toString();
        // A library that is gone yields an empty stamp, which can't equal a kept one with a path,
        // so one removed or replaced file discards the whole answer.
        if (library.isEmpty() || fileStamp(library) != stamp)
            return std::nullopt;
        result.libraries << library;
    }
    result.usable = kept.value(QStringLiteral("usable")).toBool();
    result.renderer = kept.value(QStringLiteral("renderer")).toString().toUtf8();
    return result;
}

void remember(const QString &file, const QString &environment, const OpenGlProbe::Result &result)
{
    QJsonArray files;
    for (const QString &library : result.libraries) {
        const QJsonObject stamp = fileStamp(library);
        // Files that no longer exist are left out; if none remains, the empty list makes
        // remembered() refuse the entry.
        if (!stamp.isEmpty())
            files.append(stamp);
    }
    saveJsonObject(file, {{QStringLiteral("environment"), environment},
                          {QStringLiteral("usable"), result.usable},
                          {QStringLiteral("renderer"), QString::fromUtf8(result.renderer)},
                          {QStringLiteral("files"), files}});
}

} // namespace tavrine::GraphicsVerdict
