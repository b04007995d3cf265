// One server at a time: its JSON editor, sharing it as a link or QR code,
// and the hand-entry form. Edited and hand-entered configurations are built
// by the core service before they are stored, so a server that cannot run
// never reaches the list.
#include "AppController.h"

#include "connection/CoreErrors.h"
#include "engine/EngineConfigBuilder.h"
#include "importer/ShareLinkEncoder.h"
#include "lang/Lang.h"
#include "manual/ManualServer.h"
#include "profiles/SubscriptionErrors.h"
#include "qr/QrWriter.h"

namespace tavrine {

namespace {

// The local inbound of a configuration that is only checked, never started.
LocalInbound checkInbound()
{
    // Fixed values are enough here: both callers hand the adapted text to the core's check and
    // nowhere else.
    LocalInbound inbound;
    inbound.kind = LocalInbound::ProviderSocks;
    inbound.port = 1;
    inbound.user = QStringLiteral("check");
    inbound.password = QStringLiteral("check");
    return inbound;
}

} // namespace

QString AppController::appliesOnRestart()
{
    return t(QStringLiteral("Выбранные настройки будут применены после перезапуска TUNNEL соединения"),
             QStringLiteral("The chosen settings apply once the TUNNEL connection restarts"));
}

// An id that matches no stored server gives an empty string, as it does in editableJson() and
// plaintextReason().
QString AppController::profileName(const QString &profileId) const
{
    const Profile *profile = m_repository->storedData().profile(profileId);
    return profile ? profile->name : QString();
}

QString AppController::editableJson(const QString &profileId) const
{
    const Profile *profile = m_repository->storedData().profile(profileId);
    return profile ? EngineConfigBuilder::editableJson(*profile) : QString();
}

QString AppController::plaintextReason(const QString &profileId) const
{
    const Profile *profile = m_repository->storedData().profile(profileId);
    return profile ? EngineConfigBuilder::plaintextReason(*profile) : QString();
}

// The core judges the text first and the repository stores it only afterwards, so a rejected edit
// leaves the stored server as it was. Either way profileSaved() is emitted once, with an empty
// error on success.
void AppController::saveProfileJson(const QString &profileId, const QString &name, const QString &json)
{
    // The adapted copy, with the check inbound in it, goes only to the core; saveProfile() gets
    // the text as it was typed. The id, name and text are captured by value, so the callback
    // doesn't depend on the caller's strings still existing.
    m_core->check(EngineConfigBuilder::adaptJson(json, checkInbound()),
                  [this, profileId, name, json](const QString &checkError) {
        if (!checkError.isEmpty()) {
            emit profileSaved(profileId, checkError);
            return;
        }
        const QString error = m_repository->saveProfile(profileId, name, json);
        if (error.isEmpty()) {
            AppLog::instance().add(AppLog::Ui, false, QStringLiteral("server %1 edited").arg(name));
            // An edit to a server that isn't selected leaves the connection alone.
            if (profileId == selectedId())
                m_connection->reconnectIfActive();
        }
        emit profileSaved(profileId, error);
    });
}

// A server with a parsed outbound is shared as a link; one without falls back to its whole JSON
// configuration. An unknown id gives an empty text.
QString AppController::shareText(const QString &profileId) const
{
    const Profile *profile = m_repository->storedData().profile(profileId);
    if (!profile)
        return {};
    if (profile->outbound)
        return ShareLinkEncoder::encode(profile->name, *profile->outbound);
    return editableJson(profileId);
}

QString AppController::qrImage(const QString &text) const
{
    return QrWriter::dataUrl(text, 8);
}

QVariantMap AppController::manualOptions() const
{
    return ManualServer::options();
}

// Three gates in order: the form must yield a configuration, the core must accept it, and the
// import must add a server. Each way out emits manualServerAdded() once.
void AppController::addManualServer(const QVariantMap &fields)
{
    ManualServer::Problem problem = ManualServer::None;
    const QString config = ManualServer::fromMap(fields).toConfig(&problem);
    if (problem != ManualServer::None || config.isEmpty()) {
        emit manualServerAdded(ManualServer::problemText(problem));
        return;
    }
    // As in saveProfileJson(), only the adapted copy is checked, and the import gets the
    // configuration without the check inbound.
    m_core->check(EngineConfigBuilder::adaptJson(config, checkInbound()), [this, config](const QString &checkError) {
        if (!checkError.isEmpty()) {
            emit manualServerAdded(CoreErrors::humanize(checkError));
            return;
        }
        // An import can end without an error and still add nothing. A count below 1 is therefore
        // treated as a failure of its own, and an error counts even if something was added.
        m_repository->import(config, [this](int added, const QString &error) {
            if (added < 1 || !error.isEmpty()) {
                // Never an empty text here: that would read as success.
                emit manualServerAdded(error.isEmpty() ? ImportErrors::alreadyAdded() : error);
                return;
            }
            AppLog::instance().add(AppLog::Subscription, false, QStringLiteral("a server was added by hand"));
            showMessage(t(QStringLiteral("Сервер добавлен"), QStringLiteral("Server added")));
            emit manualServerAdded(QString());
        });
    });
}

void AppController::editProfile(const QString &profileId)
{
    emit editRequested(profileId);
}

void AppController::openSubscription(const QString &id, const QString &what)
{
    emit subscriptionRequested(id, what);
}

} // namespace tavrine
