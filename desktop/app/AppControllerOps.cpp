// The controller's small operations: tunnel mode, generated proxy
// credentials, launch at login, resets, the toast, quitting, links, the
// clipboard and file URLs.
#include "AppController.h"
#include "settings/SettingsKeys.h"

#include "model/BuildInfo.h"
#include "platform/WindowsSystem.h"
#include "qr/QrReader.h"

#include <QClipboard>
#include <QDate>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>

namespace tavrine {

namespace {

QVariantMap identityMap(const DeviceIdentity &identity)
{
    return {{QStringLiteral("hwid"), identity.hwid},
            {QStringLiteral("os"), identity.os},
            {QStringLiteral("osVersion"), identity.osVersion},
            {QStringLiteral("model"), identity.model}};
}

} // namespace

QString AppController::buildDate() const
{
    // The namespace must stay: inside this method the plain name finds the member itself, and the
    // call would recurse without end.
    const QDate date = tavrine::buildDate();
    return date.isValid() ? date.toString(QStringLiteral("dd.MM.yyyy")) : QString();
}

bool AppController::isAdmin() const
{
    return WindowsSystem::isAdmin();
}

bool AppController::isPackaged() const
{
    return WindowsSystem::isPackaged();
}

QVariantMap AppController::realDeviceMap() const
{
    return identityMap(m_realDevice);
}

QVariantMap AppController::deviceMap() const
{
    // The user's own values are laid over the real ones; realDeviceMap gives the same four keys
    // without them.
    return identityMap(m_realDevice.overriddenBy(m_settings->customDevice()));
}

QVariantMap AppController::trafficSummary() const
{
    const TrafficSummary summary = TrafficStats::summarize(m_traffic->days(), QDate::currentDate());
    // Each period is reported as one number, upload and download added: 3 up and 7 down give 10.
    const auto sum = [](const TrafficAmount &amount) { return amount.upload + amount.download; };
    return {{QStringLiteral("today"), sum(summary.today)},
            {QStringLiteral("month"), sum(summary.month)},
            {QStringLiteral("total"), sum(summary.total)},
            {QStringLiteral("since"), summary.firstDay}};
}

void AppController::setTunnelMode(bool tun, bool systemProxy)
{
    // Two switches make four modes: both on is MIXED, TUN alone is TUN, the system proxy alone is
    // SYSTEM_PROXY, and both off leaves PROXY_ONLY.
    const TunnelMode requested = tun ? (systemProxy ? TunnelMode::MIXED : TunnelMode::TUN)
                                     : (systemProxy ? TunnelMode::SYSTEM_PROXY : TunnelMode::PROXY_ONLY);
    // Choosing the current mode again must not drop a working connection.
    if (requested == m_options->tunnelMode())
        return;
    m_settings->set(SettingsKey::DesktopTunnelMode, requested.name());
    m_connection->reconnectIfActive();
}

QString AppController::perAppLimit(const QString &tunnelMode, const QString &tunProvider,
                                  const QString &tunCustom) const
{
    return ConnectionOptions::perAppLimit(tunnelMode, tunProvider, tunCustom);
}

bool AppController::launchAtLogin() const
{
    return WindowsSystem::launchAtLogin();
}

void AppController::setLaunchAtLogin(bool on)
{
    // The system entry is changed before the setting is stored, so onSettingChanged then finds the
    // two equal and does not write the entry a second time.
    WindowsSystem::setLaunchAtLogin(on);
    m_settings->set(SettingsKey::Autostart, on);
    emit launchAtLoginChanged();
}

QStringList AppController::autoCredentials()
{
    // The user name alone tells whether the pair exists, and onSettingChanged announces a new pair
    // on the user key, not on the password key.
    const QString user = m_settings->text(SettingsKey::AutoProxyUser);
    if (!user.isEmpty())
        return {user, m_settings->text(SettingsKey::AutoProxyPassword)};
    // Made after this read returns; storing the user announces the pair.
    QMetaObject::invokeMethod(
        this, [this] { m_options->autoProxyCredentials(QStringLiteral("socks")); }, Qt::QueuedConnection);
    // The caller gets two empty strings this time and should read again on autoCredentialsChanged.
    return {QString(), QString()};
}

QStringList AppController::autoHttpCredentials()
{
    const QString user = m_settings->text(SettingsKey::AutoHttpUser);
    if (!user.isEmpty())
        return {user, m_settings->text(SettingsKey::AutoHttpPassword)};
    QMetaObject::invokeMethod(
        this, [this] { m_options->autoProxyCredentials(QStringLiteral("http")); }, Qt::QueuedConnection);
    return {QString(), QString()};
}

void AppController::resetSettings()
{
    m_settings->reset(true);
    m_connection->reconnectIfActive();
}

void AppController::resetTraffic()
{
    m_traffic->reset();
}

void AppController::resetUserData()
{
    // The connection goes down first, before the servers and routing it may be using are deleted.
    m_connection->disconnectNow();
    // A copy of the list: the loop deletes from the repository, which must not disturb the list
    // being walked.
    const QList<Subscription> subscriptions = m_repository->storedData().subscriptions;
    for (const Subscription &subscription : subscriptions)
        m_repository->deleteSubscription(subscription.id);
    // Read afresh after the subscriptions are gone, so this holds just the profiles that are still
    // stored.
    const QList<Profile> profiles = m_repository->storedData().profiles;
    for (const Profile &profile : profiles)
        m_repository->deleteProfile(profile.id);
    QStringList owners;
    // The ids are collected first because removeOwner may change the list of owners while it is
    // walked.
    for (const RoutingOwner &owner : m_routing->store.owners)
        owners << owner.id;
    for (const QString &owner : std::as_const(owners))
        m_routing->removeOwner(owner);
    m_settings->reset(false);
    m_pings.clear();
    // The revision is raised after the clearing and before the signal, so a listener that reads it
    // finds the new state.
    ++m_pingRevision;
    emit pingsChanged();
}

void AppController::setPendingReconnect(bool value)
{
    if (value == m_pendingReconnect)
        return;
    m_pendingReconnect = value;
    emit pendingReconnectChanged();
}

void AppController::reconnectNow()
{
    // The flag is cleared before the restart, since the restart is what it was waiting for.
    setPendingReconnect(false);
    m_connection->reconnectIfActive();
}

void AppController::showMessage(const QString &text, int ms)
{
    // There is no check for an equal text: the same message shown twice is announced twice, and
    // the timer starts again with the latest duration.
    m_message = text;
    emit messageChanged();
    m_messageTimer.start(ms);
}

void AppController::consumeMessage()
{
    if (m_message.isEmpty())
        return;
    m_message.clear();
    emit messageChanged();
}

void AppController::quit()
{
    if (m_testMode) {
        AppLog::instance().add(AppLog::Ui, false, QStringLiteral("self-test: would quit"));
        return;
    }
    emit quitRequested();
}

void AppController::requestShow()
{
    emit showRequested();
}

void AppController::openUrl(const QString &url)
{
    if (m_testMode) {
        showMessage(QStringLiteral("self-test: would open ") + url, 3500);
        return;
    }
    QDesktopServices::openUrl(QUrl(url, QUrl::TolerantMode));
}

void AppController::copyText(const QString &text)
{
    if (m_testMode) {
        setTestClipboard(text);
        return;
    }
    // The application may have no clipboard object, in which case the copy is silently dropped.
    if (QGuiApplication::clipboard())
        QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

// Text is returned as it was copied, with its outer spaces; trimming only decides whether it
// counts as text at all. A clipboard holding just spaces and no picture therefore returns those
// spaces.
QString AppController::clipboardText() const
{
    QString text;
    QImage image;
    if (m_testMode) {
        text = m_testClipboard;
        image = m_testClipboardImage;
    } else if (QClipboard *clipboard = QGuiApplication::clipboard()) {
        text = clipboard->text(QClipboard::Clipboard);
        // Converting a large picture costs; only done when the text is of no use.
        if (text.trimmed().isEmpty())
            image = clipboard->image(QClipboard::Clipboard);
    }
    // Text wins: a copied page often carries a picture beside its text.
    if (!text.trimmed().isEmpty() || image.isNull())
        return text;
    // A picture with several QR codes gives one line for each; one with none gives an empty
    // string.
    return QrReader::read(image).join(QLatin1Char('\n'));
}

void AppController::setTestClipboard(const QString &text, const QImage &image)
{
    // Text and picture are replaced together, so copyText in test mode does not leave an earlier
    // picture behind.
    m_testClipboard = text;
    m_testClipboardImage = image;
}

QString AppController::fileName(const QUrl &url) const
{
    return url.isLocalFile() ? QFileInfo(url.toLocalFile()).fileName() : QString();
}

QString AppController::filePath(const QUrl &url) const
{
    return url.isLocalFile() ? QDir::fromNativeSeparators(url.toLocalFile()) : QString();
}

void AppController::checkUpdates()
{
    // In test mode the check is only announced, as links are: the row
    // that asked still gets an answer to show.
    if (m_testMode) {
        showMessage(QStringLiteral("self-test: would check for updates"), 3500);
        return;
    }
    m_updater->check();
}

} // namespace tavrine
