// The user's servers and subscriptions (profiles.json) and which server is
// selected, with the subscription downloads and the import of pasted text
// that fill them. This is the only writer of that file: every change goes
// through mutate(), which saves first and only then lets memory and listeners
// see the change, so what the program shows is always what the disk holds.
#pragma once

#include "identity/DeviceIdentity.h"
#include "model/Models.h"
#include "model/SubscriptionDefaults.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QNetworkRequest>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QNetworkReply;

namespace tavrine {

class ProfileRepository : public QObject {
    Q_OBJECT
public:
    using Edit = std::function<void(StoredData &)>;
    using Done = std::function<void(const QString &error)>;
    using ImportDone = std::function<void(int added, const QString &error)>;
    using Headers = QMap<QString, QString>;
    using FetchCallback = std::function<void(const QString &body, const Headers &headers, const QString &error)>;

    // The options of one subscription download.
    struct FetchOptions {
        bool sendHwid = false;
        bool hwidInCookie = false;
        bool allowInsecure = false;
        int timeoutSeconds = 15;
        QString userAgent; // empty: userAgent()
        QString hwid;
        QString deviceOs;
        QString osVersion;
        QString deviceModel;
    };

    // The version of the outside client that providers recognise, which the
    // default User-Agent names.
    static inline const QString HappCompatVersion = QStringLiteral("4.4.1");
    // A subscription body is read into memory whole; refuse anything larger.
    static constexpr qint64 MaxBodyBytes = 32 * 1024 * 1024;

    // Hook: the settings behind subscriptions; built-in values until bound.
    std::function<SubscriptionDefaults()> defaults = [] { return SubscriptionDefaults(); };
    // Hook: called after a download was stored; first is true for a
    // subscription that had never been downloaded.
    std::function<void(const Subscription &, const SubscriptionMeta &, bool first)> providerApplied;

    ProfileRepository(const QString &path, const DeviceIdentity &identity, QObject *parent = nullptr);

    const StoredData &storedData() const { return m_data; }
    // The file existed but could not be read: it was copied to
    // profiles.json.damaged (or, when that failed, is never saved over).
    bool loadedDamaged() const { return m_loadedDamaged; }
    bool keptDamaged() const { return m_keptDamaged; }
    const QSet<QString> &refreshingIds() const { return m_refreshing; }
    // Valid until the next edit.
    const Subscription *subscription(const QString &id) const;

    // Applies the edit, saves, and only when the save succeeded makes the
    // result the data in memory and emits dataChanged(). Returns the save
    // error (empty on success); on failure nothing changes.
    QString mutate(const Edit &edit);

    // The operations below return mutate()'s error: empty on success.
    QString select(const QString &profileId);
    QString updateSubscription(const QString &id, const std::function<void(Subscription &)> &edit);
    QString deleteSubscription(const QString &id);
    QString deleteProfile(const QString &id);
    // Replaces an engine-JSON profile's configuration after the user edited
    // it; a refusal or save error, empty on success.
    QString saveProfile(const QString &id, const QString &name, const QString &json);

    // Adds the subscription and downloads it (or, with duplicates rejected,
    // downloads the stored one with that URL). A first download that fails
    // removes the new subscription again. done may be empty.
    void addSubscription(const QString &url, Subscription templ, const Done &done);
    // Downloads a stored subscription and stores its servers and metadata.
    // A refresh already under way is joined, not repeated: done is called
    // with its outcome. afterMove is for the one download after a move.
    void refresh(const QString &id, const Done &done, bool afterMove = false);
    // What the subscription's last download left out, as one sentence;
    // empty when it gave every entry a server.
    QString leftOutOf(const QString &id) const { return m_leftOut.value(id); }
    // Stores the servers of pasted text, or adds a subscription URL.
    void import(const QString &text, const ImportDone &done);

    // A new hand-added or subscription profile for a parsed server.
    static Profile toProfile(const ImportedServer &server, const QString &subscriptionId);
    // Drops servers whose name and configuration repeat an earlier one;
    // returns how many were dropped.
    static int dropDuplicates(QList<ImportedServer> &servers);

    // When positive, replaces the clamped time-out of every download (both
    // the longest silence and the whole download's time), so a test of a
    // slow server need not wait out the five-second minimum.
    int transferTimeoutOverrideMs = 0;

    // Downloads url once; the callback gets the body and headers of a 2xx
    // reply, or an error text. Always called later, never from inside fetch.
    void fetch(const QString &url, const FetchOptions &options, const FetchCallback &callback);
    // The GET request fetch() sends: headers, time-out and redirect policy.
    static QNetworkRequest subscriptionRequest(const QString &url, const FetchOptions &options);
    // Stores a downloaded body and its headers for the subscription. The
    // body is read on a worker thread; `done` comes later, from this one.
    void applyDownload(const QString &id, const QString &body, const Headers &headers, const Done &done);

    static QString hwidOf(const QString &machineId);
    static QString userAgent();
    // Local clock minus the server's, in seconds, from a Date header.
    static std::optional<qint64> clockSkewSeconds(const QByteArray &date, qint64 nowMs);

signals:
    void dataChanged();
    void refreshingChanged();
    void expandRequested(const QString &subscriptionId);
    void serverClock(qint64 skewSeconds);

private:
    // The saves of profiles.json, from this thread and from the workers of
    // updates, one at a time and counted: a worker's copy of the data may
    // replace the file only while the file still holds what it was copied
    // from, never an edit or another update saved since.
    class SaveLine {
    public:
        explicit SaveLine(const QString &path)
            : m_path(path)
        { }
        // Saves bytes as the file's next version: its count, or 0 on failure.
        quint64 save(const QByteArray &bytes, QString *error = nullptr);
        // save() while the file is still version `base`; 0 when it is not.
        quint64 saveOver(quint64 base, const QByteArray &bytes);
        bool isAt(quint64 version);

    private:
        const QString m_path;
        std::mutex m_mutex;
        quint64 m_written = 0;
    };

    QString save(const StoredData &data);
    using BodyCallback = std::function<void(const QByteArray &utf8Body, const Headers &headers, const QString &error)>;
    // fetch() with the body as the bytes that came.
    void fetchBody(const QString &url, const FetchOptions &options, const BodyCallback &callback);
    // timedOut: the whole download outlived its time and was cut off.
    void handleReply(QNetworkReply *reply, bool tooLarge, bool timedOut, QByteArray body,
                     const BodyCallback &callback);
    // applyDownload() of a body given as UTF-8 bytes (text null) or as text.
    void applyBody(const QString &id, const QByteArray &utf8, const QString &text, const Headers &headers,
                   const Done &done);
    // The hook's answer, or the built-in values when it was cleared.
    SubscriptionDefaults currentDefaults() const { return defaults ? defaults() : SubscriptionDefaults(); }
    FetchOptions fetchOptions(const Subscription &subscription) const;
    void finishRefresh(const QString &id, const QString &error, bool afterMove, const QString &startUrl);
    // Makes saved data the current one; returns the data it replaced, for
    // the caller to free where it costs least.
    StoredData commit(StoredData next);
    struct ReadDownload;
    // The second half of applyDownload, with what the worker read and saved;
    // `current` when the data it built on is still the current one.
    void storeDownload(const QString &id, ReadDownload &read, bool current, const Done &done);

    QString m_path;
    bool m_loadedDamaged = false;
    bool m_keptDamaged = false;
    DeviceIdentity m_identity;
    StoredData m_data;
    // Counts the changes of m_data: work based on an older one is redone.
    quint64 m_revision = 0;
    // Shared with the workers, which may outlive this object.
    std::shared_ptr<SaveLine> m_saves;
    // The file's version that holds m_data.
    quint64 m_savedAs = 0;
    QSet<QString> m_refreshing;
    // The completions waiting on each running refresh.
    QHash<QString, QList<Done>> m_waiting;
    QHash<QString, QString> m_leftOut;
};

} // namespace tavrine
