// The routing profiles of every owner (a subscription, or "0" for the
// servers added by hand) as routing.json holds them: loading and the move
// from the older `routing` setting, every change the routing pages make,
// imports and copies, what providers send with their subscriptions, and the
// profiles' geo files, which the core service downloads into a folder per
// profile. Every change is saved before memory and listeners see it.
#pragma once

#include "routingmanager/GeoDownloads.h"
#include "routing/RoutingImport.h"
#include "routing/RoutingStore.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <functional>
#include <optional>

namespace tavrine {

class CoreClient;
class ProfileRepository;
class Settings;
struct SubscriptionMeta;

class RoutingManager : public QObject {
    Q_OBJECT
public:
    enum class Source { User, Provider };

    // What an import or a copy did.
    struct Outcome {
        QString error; // empty on success
        QString ownerId;
        QString name;
        bool added = false; // a new entry, else an existing one was updated
        // The owner already holds a profile of that name and it was not
        // replaced: the user is to be asked.
        bool nameTaken = false;
    };

    RoutingManager(const QString &path, Settings &settings, ProfileRepository &repository, CoreClient &core,
                   QObject *parent = nullptr);

    // routing.json as loaded; the connection options point at it. Pointers
    // into it are valid until the next change.
    RoutingStore store;

    // Hook: the proxy URL geo downloads go through (empty: direct).
    std::function<QString()> downloadProxy = [] { return QString(); };

    // Where a created profile's geo files come from; tests point them at a
    // server of their own.
    QString newGeoipUrl = RoutingProfile::DefaultGeoipUrl;
    QString newGeositeUrl = RoutingProfile::DefaultGeositeUrl;

    // Reads routing.json, or moves the older `routing` setting into it when
    // the file does not exist yet. A damaged file loads as empty (logged,
    // and kept beside as routing.json.damaged).
    void load();
    // At start: profiles whose geo files went missing are marked failed, and
    // first downloads that never finished start again.
    void checkGeoFiles();
    // Calls done(true) at once when the profile's geo files are complete;
    // otherwise downloads them (or joins the running download) and calls
    // done once it ends, with whether they are complete then.
    void ensureFiles(const QString &profileId, std::function<void(bool)> done);

    // What a provider sent with a subscription download: its routing links
    // (header first, then body lines) and its routing switch.
    void applyProvider(const QString &ownerId, const QStringList &links, std::optional<bool> enable);
    // The routing links of one download in that order.
    static QStringList providerLinks(const SubscriptionMeta &meta);
    // Drops the owners of subscriptions that no longer exist.
    void prune();
    void removeOwner(const QString &ownerId);

    // Error text, empty on success.
    QString create(const QString &ownerId, const QString &name);
    void select(const QString &ownerId, const QString &name);
    // False for a JSON owner, and when switching on an owner without profiles.
    bool setEnabled(const QString &ownerId, bool enabled);
    void routingOff(const QString &ownerId, Source source);
    QString setField(const QString &ownerId, const QString &name, const QString &key, const QVariant &value);
    QString rulesText(const QString &ownerId, const QString &name, const QString &kind) const;
    void setRulesText(const QString &ownerId, const QString &name, const QString &kind, const QString &text);
    // The rule text of the profile's last import; none for a created profile.
    std::optional<QString> defaultRulesText(const QString &ownerId, const QString &name, const QString &kind) const;
    void toggleTag(const QString &ownerId, const QString &name, const QString &kind, const QString &tag);
    // The rule text with every piece equal to the tag (in any case) taken
    // out, or, when there was none, with the tag added as a last line.
    static QString toggledTag(const QString &rules, const QString &tag);
    void remove(const QString &ownerId, const QString &name);
    // Downloads the profile's geo files again (nothing while one runs).
    void download(const QString &ownerId, const QString &name);
    void setIgnore(const QString &ownerId, bool ignore);
    void dismiss(const QString &profileId);

    Outcome import(const RoutingImport &parsed, const QString &ownerId, Source source, bool replace);
    // Imports a copy of another owner's profile as the user.
    Outcome copy(const QString &fromOwner, const QString &name, const QString &toOwner, bool replace);

    // Running and recently finished geo downloads as the interface lists them.
    QVariantList downloadList() const;
    bool downloading(const QString &profileId) const { return m_downloads.running(profileId); }
    int progress(const QString &profileId) const { return m_downloads.progress(profileId); }

    const RoutingEntry *entry(const QString &ownerId, const QString &name) const;
    std::optional<std::pair<QString, QString>> ownerAndName(const QString &profileId) const;
    QString ownerName(const QString &ownerId) const;
    // "0", then every subscription that is not a JSON owner.
    QStringList ownerChoices() const;
    // "0" when it has profiles, then the subscriptions that have some.
    QStringList ownersWithProfiles() const;
    // Never empty: a profile id that fails the core's id pattern gets a
    // folder name no profile can have.
    QString geoDir(const QString &profileId) const;
    bool isJsonOwner(const QString &ownerId) const;

    // Test mode: downloads write stand-in files instead of asking the core.
    void setTestMode(bool on);
    bool testMode() const { return m_testMode; }
    GeoDownloads &downloads() { return m_downloads; }

    static QString invalidNameText();
    static QString nameTakenText();

signals:
    void changed();
    void geoChanged();
    void message(const QString &text);

private:
    using Edit = std::function<void(RoutingStore &)>;

    // Applies the edit to a copy, saves it, and only then makes it the store
    // and emits changed(). False (with a message) when the save failed.
    bool commit(const Edit &edit);
    bool save(const RoutingStore &next);
    RoutingEntry *findEntry(RoutingStore &s, const QString &ownerId, const QString &name) const;
    void startDownload(const QString &profileId);
    void downloadEnded(const QString &profileId, const GeoDownloads::Result &result, const QString &geoipUrl,
                       const QString &geositeUrl);
    void removeGeoFolder(const QString &profileId);
    bool filesComplete(const QString &profileId) const;
    void migrateFromSettings();
    QString geoRoot() const;
    QString geoUserAgent() const;

    QString m_path;
    Settings &m_settings;
    ProfileRepository &m_repository;
    CoreClient &m_core;
    GeoDownloads m_downloads;
    bool m_testMode = false;
    // ensureFiles callers waiting for a profile's running download.
    QHash<QString, QList<std::function<void(bool)>>> m_waiting;
};

} // namespace tavrine
