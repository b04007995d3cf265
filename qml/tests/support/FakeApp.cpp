#include "FakeApp.h"

#include "manual/ManualServer.h"

#include <QGuiApplication>
#include <QImage>
#include <QQuickWindow>
#include <QScreen>

namespace tavrine::test {

namespace {

QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

void FakeConnection::connectSelected()
{
    emit called(QStringLiteral("connectSelected"));
}

QString FakeConnection::killPortOwner(int pid)
{
    emit called(QStringLiteral("killPortOwner|%1").arg(pid));
    return {};
}

void FakeUpdater::install()
{
    emit called(QStringLiteral("install"));
}

FakeApp::FakeApp(const QString &settingsPath, QObject *parent)
    : QObject(parent)
    , m_settings(new Settings(settingsPath, this))
    , m_connection(new FakeConnection(this))
    , m_updater(new FakeUpdater(this))
{
    connect(m_connection, &FakeConnection::called, this,
            [this](const QString &call) { record(QStringLiteral("connection.") + call); });
    connect(m_updater, &FakeUpdater::called, this,
            [this](const QString &call) { record(QStringLiteral("updater.") + call); });
}

void FakeApp::record(const QString &call)
{
    m_calls << call;
    emit callsChanged();
}

void FakeApp::clearCalls()
{
    m_calls.clear();
    emit callsChanged();
}

bool FakeApp::systemDark()
{
    return m_darkAnswer;
}

QString FakeApp::systemAccent()
{
    return m_accentAnswer;
}

void FakeApp::setDarkTitleBar(QWindow *, bool dark)
{
    record(QStringLiteral("setDarkTitleBar|") + flag(dark));
}

void FakeApp::showKeyboard()
{
    record(QStringLiteral("showKeyboard"));
}

void FakeApp::importText(const QString &text)
{
    record(QStringLiteral("importText|") + text);
}

void FakeApp::addSubscription(const QString &url, const QString &name, bool hideSettings, bool allowInsecure)
{
    record(
        QStringList {QStringLiteral("addSubscription"), url, name, flag(hideSettings), flag(allowInsecure)}.join('|'));
}

void FakeApp::resetAndAddSubscription(const QString &url, const QString &name, bool hideSettings, bool allowInsecure)
{
    record(QStringList {QStringLiteral("resetAndAddSubscription"), url, name, flag(hideSettings), flag(allowInsecure)}
               .join('|'));
}

void FakeApp::createReport()
{
    record(QStringLiteral("createReport"));
}

void FakeApp::quit()
{
    record(QStringLiteral("quit"));
    emit quitRequested();
}

void FakeApp::grabWindow(QWindow *window, const QString &path)
{
    record(QStringLiteral("grabWindow|") + path);
    if (auto *quick = qobject_cast<QQuickWindow *>(window))
        quick->grabWindow().save(path);
}

QString FakeApp::createRoutingProfile(const QString &ownerId, const QString &name)
{
    record(QStringLiteral("createRoutingProfile|%1|%2").arg(ownerId, name));
    emit routingOpened(ownerId, name);
    return {};
}

void FakeApp::saveRoutingRules(const QString &ownerId, const QString &name, const QString &outbound,
                               const QString &text)
{
    record(QStringList {QStringLiteral("saveRoutingRules"), ownerId, name, outbound, text}.join('|'));
}

void FakeApp::showMessage(const QString &text, int)
{
    m_message = text;
    emit messageChanged();
}

void FakeApp::consumeMessage()
{
    record(QStringLiteral("consumeMessage"));
    if (m_message.isEmpty())
        return;
    m_message.clear();
    emit messageChanged();
}

QString FakeApp::clipboardText()
{
    return {};
}

void FakeApp::openUrl(const QString &url)
{
    record(QStringLiteral("openUrl|") + url);
}

void FakeApp::copyText(const QString &text)
{
    record(QStringLiteral("copyText|") + text);
}

void FakeApp::stopInterceptors()
{
    record(QStringLiteral("stopInterceptors"));
}

void FakeApp::connectFastestExcept(const QString &profileId)
{
    record(QStringLiteral("connectFastestExcept|") + profileId);
}

void FakeApp::declineCrashReport()
{
    record(QStringLiteral("declineCrashReport"));
}

void FakeApp::sendCrashReport(bool always)
{
    record(QStringLiteral("sendCrashReport|") + flag(always));
}

void FakeApp::declineCpuReport()
{
    record(QStringLiteral("declineCpuReport"));
}

void FakeApp::sendCpuReport(bool always)
{
    record(QStringLiteral("sendCpuReport|") + flag(always));
}

void FakeApp::setSubscriptionOption(const QString &id, const QString &key, const QVariant &value)
{
    record(QStringList {QStringLiteral("setSubscriptionOption"), id, key, value.toString()}.join('|'));
}

QVariantMap FakeApp::manualOptions() const
{
    QVariantMap labels;
    for (const QString &protocol : ManualServer::Protocols)
        labels.insert(protocol, ManualServer::label(protocol));
    return {
        {QStringLiteral("protocols"), ManualServer::Protocols},
        {QStringLiteral("labels"), labels},
        {QStringLiteral("flows"), ManualServer::Flows},
        {QStringLiteral("vmessSecurity"), ManualServer::VmessSecurity},
        {QStringLiteral("ssMethods"), ManualServer::SsMethods},
        {QStringLiteral("networks"), ManualServer::Networks},
        {QStringLiteral("headerTypes"), ManualServer::HeaderTypes},
        {QStringLiteral("kcpHeaderTypes"), ManualServer::KcpHeaderTypes},
        {QStringLiteral("xhttpModes"), ManualServer::XhttpModes},
        {QStringLiteral("securities"), ManualServer::Securities},
        {QStringLiteral("fingerprints"), ManualServer::Fingerprints},
        {QStringLiteral("alpns"), ManualServer::Alpns},
    };
}

QString FakeApp::shareText(const QString &profileId) const
{
    return QStringLiteral("trojan://secret@127.0.0.1:443#") + profileId;
}

QString FakeApp::qrImage(const QString &) const
{
    return QString();
}

QString FakeApp::profileName(const QString &profileId) const
{
    return profileId;
}

QString FakeApp::editableJson(const QString &) const
{
    return QStringLiteral("{\n  \"outbounds\": []\n}");
}

QVariantMap FakeApp::subscriptionInfo(const QString &id) const
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("title"), QStringLiteral("Provider")},
            {QStringLiteral("url"), QStringLiteral("https://127.0.0.1/") + id}};
}

void FakeApp::reconnectNow()
{
    record(QStringLiteral("reconnectNow"));
    m_pendingReconnect = false;
    emit pendingReconnectChanged();
}

QVariant FakeApp::pingOf(const QString &profileId) const
{
    return m_pings.value(profileId);
}

bool FakeApp::providerChoice(const QString &profileId, QLatin1String settingKey, const QString &field,
                             const QString &value) const
{
    const QString setting = m_settings->text(settingKey);
    if (setting != QLatin1String("PROVIDER"))
        return setting == value;
    return m_providers.value(profileId).toMap().value(field).toString() == value;
}

bool FakeApp::pingAsIcon(const QString &profileId) const
{
    return providerChoice(profileId, SettingsKey::PingResultUser, QStringLiteral("result"), QStringLiteral("ICON"));
}

bool FakeApp::pingByAvailability(const QString &profileId) const
{
    return providerChoice(profileId, SettingsKey::PingColorUser, QStringLiteral("color"),
                          QStringLiteral("AVAILABILITY"));
}

QRect FakeTray::workArea(QPoint at) const
{
    QScreen *screen = QGuiApplication::screenAt(at);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    const QRect available = screen->availableGeometry();
    if (available == screen->geometry())
        return available.adjusted(0, 0, 0, -48);
    return available;
}

} // namespace tavrine::test
