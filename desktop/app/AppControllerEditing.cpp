// What the add and edit dialogs call: files and pictures as text, sharing a
// server, its JSON editor, the hand-entry form, one subscription's own
// fields and options, and the device data providers receive.
#include "AppController.h"
#include "settings/SettingsKeys.h"

#include "connection/CoreErrors.h"
#include "engine/EngineConfigBuilder.h"
#include "importer/ShareLinkEncoder.h"
#include "lang/Lang.h"
#include "manual/ManualServer.h"
#include "qr/QrReader.h"
#include "qr/QrWriter.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace tavrine {

namespace {

constexpr qint64 MaxTextFileBytes = 8 * 1024 * 1024;

// The local side of a configuration that is only checked, never started.
LocalInbound checkInbound()
{
    LocalInbound inbound;
    inbound.kind = LocalInbound::ProviderSocks;
    inbound.port = 1;
    inbound.user = QStringLiteral("check");
    inbound.password = QStringLiteral("check");
    return inbound;
}

QString localPath(const QUrl &file)
{
    return file.isLocalFile() ? file.toLocalFile() : file.toString();
}

const Profile *findProfile(const StoredData &data, const QString &id)
{
    for (const Profile &profile : data.profiles) {
        if (profile.id == id)
            return &profile;
    }
    return nullptr;
}

} // namespace

QString AppController::importFile(const QUrl &file)
{
    const QString path = localPath(file);
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix != QLatin1String("json") && suffix != QLatin1String("txt") && suffix != QLatin1String("conf"))
        return qrFromFile(file);
    QString text;
    QFile input(path);
    if (input.size() <= MaxTextFileBytes && input.open(QIODevice::ReadOnly)) {
        text = QString::fromUtf8(input.readAll());
        if (text.startsWith(QChar(0xFEFF)))
            text.remove(0, 1);
    }
    if (text.trimmed().isEmpty())
        showMessage(
            t(QStringLiteral("Файл пуст или слишком большой"), QStringLiteral("The file is empty or too large")));
    return text;
}

QString AppController::qrFromFile(const QUrl &file)
{
    const QStringList texts = QrReader::readFile(localPath(file));
    if (texts.isEmpty()) {
        showMessage(
            t(QStringLiteral("QR-код на картинке не найден"), QStringLiteral("No QR code found in the picture")));
        return QString();
    }
    return texts.join(QLatin1Char('\n'));
}

QString AppController::qrImage(const QString &text) const
{
    return QrWriter::dataUrl(text, 8);
}

QString AppController::profileName(const QString &profileId) const
{
    const Profile *profile = findProfile(m_repository->storedData(), profileId);
    return profile ? profile->name : QString();
}

QString AppController::editableJson(const QString &profileId) const
{
    const Profile *profile = findProfile(m_repository->storedData(), profileId);
    return profile ? EngineConfigBuilder::editableJson(*profile) : QString();
}

QString AppController::shareText(const QString &profileId) const
{
    const Profile *profile = findProfile(m_repository->storedData(), profileId);
    if (!profile)
        return QString();
    if (profile->outbound)
        return ShareLinkEncoder::encode(profile->name, *profile->outbound);
    return EngineConfigBuilder::editableJson(*profile);
}

void AppController::saveProfileJson(const QString &profileId, const QString &name, const QString &json)
{
    const QString check = EngineConfigBuilder::adaptJson(json, checkInbound());
    m_core->check(check, [this, profileId, name, json](const QString &checkError) {
        if (!checkError.isEmpty()) {
            emit profileSaved(profileId, checkError);
            return;
        }
        const QString error = m_repository->saveProfile(profileId, name, json);
        if (error.isEmpty()) {
            AppLog::instance().add(AppLog::Ui, false, QStringLiteral("server %1 edited").arg(name));
            if (profileId == selectedId())
                m_connection->reconnectIfActive();
        }
        emit profileSaved(profileId, error);
    });
}

QVariantMap AppController::manualOptions() const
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

QVariantMap AppController::manualProblem(const QVariantMap &fields) const
{
    ManualServer::Problem problem = ManualServer::None;
    ManualServer::fromMap(fields).toConfig(&problem);
    return {{QStringLiteral("code"), int(problem)}, {QStringLiteral("text"), ManualServer::problemText(problem)}};
}

void AppController::addManualServer(const QVariantMap &fields)
{
    ManualServer::Problem problem = ManualServer::None;
    const QString config = ManualServer::fromMap(fields).toConfig(&problem);
    if (problem != ManualServer::None) {
        emit manualServerAdded(ManualServer::problemText(problem));
        return;
    }
    m_core->check(EngineConfigBuilder::adaptJson(config, checkInbound()), [this, config](const QString &checkError) {
        if (!checkError.isEmpty()) {
            emit manualServerAdded(CoreErrors::humanize(checkError));
            return;
        }
        m_repository->import(config, [this](int added, const QString &error) {
            if (added < 1 || !error.isEmpty()) {
                emit manualServerAdded(error);
                return;
            }
            AppLog::instance().add(AppLog::Subscription, false, QStringLiteral("a server was added by hand"));
            showMessage(t(QStringLiteral("Сервер добавлен"), QStringLiteral("Server added")));
            emit manualServerAdded(QString());
        });
    });
}

QVariantMap AppController::subscriptionInfo(const QString &id) const
{
    const Subscription *s = m_repository->subscription(id);
    if (!s)
        return {};
    const bool sendHwid = s->hwidRequired || s->sendHwid.value_or(m_settings->flag(SettingsKey::SubSendHwid));
    return {
        {QStringLiteral("id"), s->id},
        {QStringLiteral("title"), s->title()},
        {QStringLiteral("customName"), s->customName},
        {QStringLiteral("url"), s->encrypted ? QString() : s->url},
        {QStringLiteral("hideSettings"), s->hideSettings},
        {QStringLiteral("encrypted"), s->encrypted},
        {QStringLiteral("allowInsecure"), s->allowInsecure},
        {QStringLiteral("hwidInCookie"), s->hwidInCookie},
        {QStringLiteral("deviceHwid"), s->deviceHwid},
        {QStringLiteral("deviceOs"), s->deviceOs},
        {QStringLiteral("deviceOsVersion"), s->deviceOsVersion},
        {QStringLiteral("deviceModel"), s->deviceModel},
        {QStringLiteral("autoUpdate"), s->autoUpdate},
        {QStringLiteral("autoUpdateHours"), s->autoUpdateHours},
        {QStringLiteral("updateOnOpen"), s->updateOnOpen},
        {QStringLiteral("pingOnOpen"), s->pingOnOpen},
        {QStringLiteral("sort"), s->sort ? serverSortName(*s->sort) : QString()},
        {QStringLiteral("timeout"), s->requestTimeoutSeconds.value_or(0)},
        {QStringLiteral("sendHwid"), sendHwid},
        {QStringLiteral("hwidRequired"), s->hwidRequired},
        {QStringLiteral("autoConnect"), s->autoConnect},
        {QStringLiteral("autoConnectType"), autoConnectTypeName(s->autoConnectType)},
        {QStringLiteral("notifyUpdates"),
         s->notifyUpdates.value_or(m_settings->flag(SettingsKey::SubUpdateNotifications))},
        {QStringLiteral("userAgent"), s->userAgent},
        {QStringLiteral("userAgentByProvider"), s->userAgentByProvider},
        {QStringLiteral("defaultUserAgent"), ProfileRepository::userAgent()},
        {QStringLiteral("json"), m_routing->isJsonOwner(id)},
    };
}

void AppController::editSubscription(const QString &id, const QString &title, const QString &url, bool hideSettings,
                                     bool encrypted, bool allowInsecure, bool hwidInCookie)
{
    m_repository->updateSubscription(id, [&](Subscription &s) {
        const QString name = title.trimmed();
        s.customName = name == s.name ? QString() : name.left(127);
        if (!s.encrypted && !url.trimmed().isEmpty())
            s.url = url.trimmed();
        if (hideSettings != s.hideSettings)
            s.hideSettingsByUser = hideSettings;
        if (encrypted != s.encrypted)
            s.encryptedByUser = encrypted;
        s.hideSettings = hideSettings;
        s.encrypted = encrypted;
        s.allowInsecure = allowInsecure;
        s.hwidInCookie = hwidInCookie;
    });
}

void AppController::setSubscriptionOption(const QString &id, const QString &key, const QVariant &value)
{
    m_repository->updateSubscription(id, [&](Subscription &s) {
        if (key == QLatin1String("autoUpdate")) {
            s.autoUpdate = value.toBool();
        } else if (key == QLatin1String("autoUpdateHours")) {
            s.autoUpdateHours = value.toInt();
        } else if (key == QLatin1String("updateOnOpen")) {
            s.updateOnOpen = value.toBool();
        } else if (key == QLatin1String("pingOnOpen")) {
            s.pingOnOpen = value.toBool();
        } else if (key == QLatin1String("sort")) {
            const QString name = value.toString();
            s.sort = name.isEmpty() ? std::nullopt : serverSortFromName(name);
        } else if (key == QLatin1String("timeout")) {
            const int seconds = value.toInt();
            s.requestTimeoutSeconds = seconds > 0 ? std::optional<int>(seconds) : std::nullopt;
        } else if (key == QLatin1String("sendHwid")) {
            if (!s.hwidRequired)
                s.sendHwid = value.toBool();
        } else if (key == QLatin1String("autoConnect")) {
            s.autoConnect = value.toBool();
        } else if (key == QLatin1String("autoConnectType")) {
            s.autoConnectType = autoConnectTypeFromName(value.toString());
        } else if (key == QLatin1String("notifyUpdates")) {
            s.notifyUpdates = value.toBool();
        } else if (key == QLatin1String("userAgent")) {
            if (!s.userAgentByProvider)
                s.userAgent = value.toString().trimmed().left(512);
        }
    });
}

void AppController::setSubscriptionDevice(const QString &id, const QString &hwid, const QString &os,
                                          const QString &osVersion, const QString &model)
{
    m_repository->updateSubscription(id, [&](Subscription &s) {
        s.deviceHwid = hwid.trimmed();
        s.deviceOs = os.trimmed();
        s.deviceOsVersion = osVersion.trimmed();
        s.deviceModel = model.trimmed();
    });
}

void AppController::setDevice(const QString &hwid, const QString &os, const QString &osVersion, const QString &model)
{
    m_settings->set(SettingsKey::DeviceHwid, hwid.trimmed());
    m_settings->set(SettingsKey::DeviceOs, os.trimmed());
    m_settings->set(SettingsKey::DeviceOsVersion, osVersion.trimmed());
    m_settings->set(SettingsKey::DeviceModel, model.trimmed());
}

QString AppController::randomHwid() const
{
    return DeviceIdentity::randomHwid();
}

bool AppController::validDeviceValue(const QString &value) const
{
    return DeviceIdentity::isValidValue(value);
}

} // namespace tavrine
