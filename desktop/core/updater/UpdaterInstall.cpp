// The install side of Updater: verify the downloaded file, put it in place
// and restart into it.
#include "updater/Updater.h"

#include "log/AppLog.h"
#include "platform/CleanEnvironment.h"
#include "util/AtomicFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrine {

namespace {

void log(const QString &text, bool error = false)
{
    AppLog::instance().add(AppLog::Init, error, text);
}

QString sha256Of(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

// The digest of what is on disk now, not of what was meant to be written.
QString sha256OfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

// Writes data to a new file and makes it reach the disk before it is used.
bool writeSynced(const QString &path, const QByteArray &data, mode_t mode, bool exclusive)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC), mode);
    if (fd < 0)
        return false;
    const bool ok = writeAll(fd, data) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

bool wellFormedDigest(const QString &digest)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{64}$"));
    return hex.match(digest).hasMatch();
}

} // namespace

void Updater::install()
{
    if (m_state != QLatin1String("available") && m_state != QLatin1String("failed"))
        return;
    // "failed" may hold the manifest of a check that found nothing newer:
    // installing it would go back to an older version.
    if (!newer(version(), running)) {
        fail(QStringLiteral("no newer version to install"));
        return;
    }
    const QVariantMap asset = this->asset();
    const QString file = asset.value(QStringLiteral("file")).toString();
    if (file.isEmpty()) {
        fail(QStringLiteral("no file for this system in update.json"));
        return;
    }
    // Without a well-formed digest nothing could be verified: don't
    // download what can't be installed.
    if (!wellFormedDigest(asset.value(QStringLiteral("sha256")).toString())) {
        fail(QStringLiteral("checksum mismatch"));
        return;
    }
    m_progress = 0;
    m_installAsset = asset;
    setState(QStringLiteral("downloading"), QString());
    fetch(file, 0, [this, asset](const QByteArray &body, const QString &error) { downloaded(asset, body, error); });
}

void Updater::downloaded(const QVariantMap &asset, const QByteArray &body, const QString &error)
{
    if (!error.isEmpty()) {
        fail(error);
        return;
    }
    const QString expected = asset.value(QStringLiteral("sha256")).toString().toLower();
    if (sha256Of(body) != expected) {
        fail(QStringLiteral("checksum mismatch"));
        return;
    }
    if (!platform.packageKind().isEmpty())
        savePackage(body, expected);
    else
        replaceAppImage(body, expected);
}

void Updater::replaceAppImage(const QByteArray &body, const QString &sha256)
{
    if (!platform.isPackaged()) {
        fail(QStringLiteral("not installed"));
        return;
    }
    const QString target = platform.installedAppImage();
    const QString part = target + QStringLiteral(".part");
    if (!writeSynced(part, body, 0755, false)) {
        fail(QStringLiteral("can't save ") + part);
        return;
    }
    if (sha256OfFile(part) != sha256) {
        QFile::remove(part);
        fail(QStringLiteral("checksum mismatch"));
        return;
    }
    // One rename: the installed program is either the old one or the new
    // one, never missing.
    if (::rename(QFile::encodeName(part).constData(), QFile::encodeName(target).constData()) != 0) {
        fail(QStringLiteral("can't replace ") + target);
        return;
    }
    const QString folder = QFileInfo(target).absolutePath();
    syncFolder(QFile::encodeName(folder));
    QSaveFile versionFile(folder + QStringLiteral("/version"));
    if (versionFile.open(QIODevice::WriteOnly)) {
        versionFile.write(version().toUtf8());
        versionFile.commit();
    }
    log(QStringLiteral("update %1 installed, restarting").arg(version()));
    restart();
}

void Updater::savePackage(const QByteArray &body, const QString &sha256)
{
    // A fresh private folder and a fixed name: nobody else can put a file
    // where the package manager will read it as root.
    m_packageDir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tavrine-update-XXXXXX"));
    const QString extension =
        platform.packageKind() == QLatin1String("deb") ? QStringLiteral("deb") : QStringLiteral("rpm");
    const QString path = m_packageDir->isValid() ? m_packageDir->filePath(QStringLiteral("update.") + extension)
                                                 : QDir::tempPath() + QStringLiteral("/update.") + extension;
    if (!m_packageDir->isValid() || !writeSynced(path, body, 0600, true)) {
        fail(QStringLiteral("can't save ") + path);
        return;
    }
    if (sha256OfFile(path) != sha256) {
        m_packageDir.reset();
        fail(QStringLiteral("checksum mismatch"));
        return;
    }
    installPackage(path);
}

void Updater::installPackage(const QString &path)
{
    const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    if (pkexec.isEmpty()) {
        // The user installs it by hand: the package stays.
        m_packageDir->setAutoRemove(false);
        fail(QStringLiteral("no pkexec: install ") + path + QStringLiteral(" by hand"));
        return;
    }
    const QStringList arguments = platform.packageKind() == QLatin1String("deb")
        ? QStringList {QStringLiteral("dpkg"), QStringLiteral("-i"), path}
        : QStringList {QStringLiteral("rpm"), QStringLiteral("-U"), QStringLiteral("--replacepkgs"), path};
    log(QStringLiteral("update %1 downloaded, installing ").arg(version()) + path);
    m_packagePath = path;
    m_packageManager = new QProcess(this);
    m_packageManager->setProcessChannelMode(QProcess::MergedChannels);
    connect(m_packageManager, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
        packageFinished(exitCode, status == QProcess::CrashExit);
    });
    connect(m_packageManager, &QProcess::errorOccurred, this, [this, pkexec, path](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart || !m_packageManager)
            return;
        log(QStringLiteral("update: %1 didn't start: %2").arg(pkexec, m_packageManager->errorString()), true);
        m_packageManager->deleteLater();
        m_packageManager = nullptr;
        // Nothing ran, so the package is as good as it was: it stays for
        // the user, as when there is no pkexec at all.
        m_packageDir->setAutoRemove(false);
        fail(QStringLiteral("can't start pkexec: install ") + path + QStringLiteral(" by hand"));
    });
    m_packageManager->start(pkexec, arguments);
}

void Updater::packageFinished(int exitCode, bool crashed)
{
    if (!m_packageManager)
        return;
    const QString output = QString::fromUtf8(m_packageManager->readAll()).trimmed();
    m_packageManager->deleteLater();
    m_packageManager = nullptr;
    m_packageDir.reset();
    if (exitCode != 0 || crashed) {
        log(QStringLiteral("update: exit code %1, ").arg(exitCode) + output, true);
        if (exitCode == 126) {
            declinedVersion = version();
            fail(QStringLiteral("no password given"));
        } else {
            // A silent failure still says something the user can look up.
            const QString last = output.mid(output.lastIndexOf(QLatin1Char('\n')) + 1).trimmed();
            if (!last.isEmpty())
                fail(last);
            else if (crashed)
                fail(QStringLiteral("the package manager stopped abnormally"));
            else
                fail(QStringLiteral("the package manager ended with exit status %1").arg(exitCode));
        }
        return;
    }
    log(QStringLiteral("update %1 installed, restarting").arg(version()));
    restart();
}

void Updater::restart()
{
    if (m_headless) {
        emit quitRequested();
        return;
    }
    const bool appImage = platform.packageKind().isEmpty();
    // The new copy waits for this process to end: started any earlier it
    // would hand its arguments to this one and quit.
    QProcess process;
    process.setProgram(appImage ? platform.installedAppImage() : platform.packagedProgram);
    process.setArguments({QStringLiteral("--restart-after"), QString::number(pid)});
    process.setWorkingDirectory(QDir::homePath());
    process.setProcessEnvironment(appImage ? cleanEnvironment() : QProcessEnvironment::systemEnvironment());
    if (!process.startDetached()) {
        fail(QStringLiteral("can't restart"));
        return;
    }
    emit quitRequested();
}

} // namespace tavrine
