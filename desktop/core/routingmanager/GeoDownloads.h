// The geo file downloads of routing profiles: one at a time per profile,
// through the core service's `geo` method (or stand-in files in test mode),
// with a progress estimate read from the partial files, a time limit, and
// the list of running and recently finished downloads that the interface
// shows. What a finished download means for the stored profile is the
// routing manager's business.
#pragma once

#include "routing/RoutingStore.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

namespace tavrine {

class CoreClient;

class GeoDownloads : public QObject {
    Q_OBJECT
public:
    // One download as the list shows it.
    struct Download {
        QString profileId;
        QString ownerId;
        QString name; // the profile's name when it started
        QString state; // "downloading", "error" or "done"
        QString file; // the file being fetched, or both names when finished
        int progress = -1; // 0..99 while running (-1 unknown), 100 when finished
        qint64 done = 0; // bytes of the current file so far
        qint64 total = 0; // bytes expected (the last download's size), 0 unknown
        QString error; // readable; empty unless the download failed
    };

    struct Request {
        QString profileId;
        QString ownerId;
        QString name;
        QString geoipUrl;
        QString geositeUrl;
        QString dir; // where the files land (and the .part files grow)
        GeoFileState lastGeoip; // sizes of the last download, for the estimate
        GeoFileState lastGeosite;
    };

    struct Result {
        QString error; // readable; empty on success
        GeoFileState geoip;
        GeoFileState geosite;
    };
    using Finished = std::function<void(const Result &)>;

    // The profile id pattern of the core service: only such an id may name
    // a folder.
    static bool validProfileId(const QString &id);

    explicit GeoDownloads(CoreClient &core, QObject *parent = nullptr);
    ~GeoDownloads() override;

    // Hooks: the proxy URL and User-Agent of a download (empty for none),
    // the copy source for an empty URL.
    std::function<QString()> proxy = [] { return QString(); };
    std::function<QString()> userAgent = [] { return QString(); };
    std::function<QString()> assetDir = [] { return QString(); };

    // Timings; tests shorten them.
    int progressIntervalMs = 300;
    int lingerMs = 4000; // a successful entry stays this long in the list
    int limitMs = 180000; // a download still running then has failed
    int stubDelayMs = 300;

    // Stand-in files instead of the core service.
    bool testMode = false;

    // Starts the download unless one runs for the profile (false then).
    bool start(const Request &request, Finished finished);
    bool running(const QString &profileId) const;
    // The running download's percent, 0 when none or not yet known.
    int progress(const QString &profileId) const;
    // Running and recently finished downloads, newest first.
    QList<Download> list() const;
    // Drops a finished entry from the list.
    void dismiss(const QString &profileId);
    // Forgets a profile that is gone: its entry leaves the list and a
    // running download ends without calling back.
    void forget(const QString &profileId);

    // The stand-in codes that test mode writes.
    static const QStringList StubGeoipCodes;
    static const QStringList StubGeositeCodes;

signals:
    void changed();

private:
    struct Running;

    void sendToCore(Running &run);
    void finish(const QString &profileId, const Result &result);
    void poll(Running &run);
    void writeStubs(const QString &profileId);
    void dropAfterLinger(const QString &profileId, quint64 serial);
    Download *entry(const QString &profileId);

    CoreClient &m_core;
    QList<Download> m_list; // newest first
    QHash<QString, std::shared_ptr<Running>> m_running;
    // Profiles whose core request still runs after the limit gave up on it;
    // a new download waits for it, since both would write the same files.
    QSet<QString> m_coreBusy;
    QHash<QString, quint64> m_serials;
    quint64 m_nextSerial = 1;
};

} // namespace tavrine
