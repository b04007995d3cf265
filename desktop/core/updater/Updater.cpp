/*
 * Finds out whether a newer version is offered and whether the running one may still connect.
 * check() fetches the channel's manifest, keeps it in m_manifest, derives the gate and then moves
 * the state to its result; version(), notes() and asset() read from that stored manifest. fetch()
 * tries the update folder directly and, if that fails, hands over to fetchViaRelay(), which goes
 * through the user's servers one at a time. Results come back through callbacks, and changed()
 * tells listeners to read the properties again.
 */
#include "updater/Updater.h"

#include "connection/CoreClient.h"
#include "log/AppLog.h"
#include "model/Endpoints.h"
#include "model/Version.h"
#include "platform/WindowsSystem.h"
#include "telemetry/MakerRequest.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>

namespace tavrine {

namespace {

void log(const QString &text, bool error = false)
{
    AppLog::instance().add(AppLog::Init, error, text);
}

// A missing or non-numeric part counts as 0, so versions of different length can be compared.
int versionPart(const QStringList &parts, qsizetype index)
{
    if (index >= parts.size())
        return 0;
    bool ok = false;
    const int value = parts.at(index).toInt(&ok, 10);
    return ok ? value : 0;
}

} // namespace

// core and relayConfigs start out unset. Until both are given, a failed direct download is final,
// because fetch() has no relay to turn to.
Updater::Updater(QObject *parent)
    : QObject(parent)
    , host(QString::fromUtf8(MakerUpdateHost))
    , running(QString::fromLatin1(AppVersion))
    , pid(QCoreApplication::applicationPid())
    , platform {WindowsSystem::systemPackage, WindowsSystem::installedAppImage, WindowsSystem::isPackaged,
                WindowsSystem::gameMode}
{ }

// Defined here, where QTemporaryDir is a complete type, because the unique_ptr in the class has to
// be able to delete it.
Updater::~Updater() = default;

QString Updater::version() const
{
    return m_manifest.value(QStringLiteral("version")).toString();
}

// Notes that are not a JSON object, such as a plain string, give an empty map.
QVariantMap Updater::notes() const
{
    const QVariant notes = m_manifest.value(QStringLiteral("notes"));
    return notes.typeId() == QMetaType::QVariantMap ? notes.toMap() : QVariantMap();
}

QStringList Updater::bases() const
{
    return {QStringLiteral("https://%1/updates/linux/").arg(host)};
}

QString Updater::betaSite() const
{
    return QStringLiteral("https://%1/updates/linux-beta/").arg(host);
}

// Compares part by part as numbers, not as text: 1.10 is newer than 1.9 because 10 > 9. 1.2 and
// 1.2.0 are equal, so neither is newer than the other.
bool Updater::newer(const QString &a, const QString &b)
{
    const QStringList left = a.split(QLatin1Char('.'));
    const QStringList right = b.split(QLatin1Char('.'));
    for (qsizetype i = 0; i < qMax(left.size(), right.size()); ++i) {
        const int x = versionPart(left, i);
        const int y = versionPart(right, i);
        if (x != y)
            return x > y;
    }
    return false;
}

// The blocked list is checked first, so a version that is both blocked and below the minimum
// reports "blocked". A version equal to min_version passes, and an empty result means no gate.
QString Updater::gateFor(const QVariantMap &manifest, const QString &version)
{
    for (const QVariant &entry : manifest.value(QStringLiteral("blocked")).toList()) {
        if (entry.toString().trimmed() == version)
            return QStringLiteral("blocked");
    }
    const QString minimum = manifest.value(QStringLiteral("min_version")).toString().trimmed();
    if (!minimum.isEmpty() && newer(minimum, version))
        return QStringLiteral("required");
    return QString();
}

// Both fields are set before the signal, so listeners see a matching pair. Passing an empty error
// clears the previous one.
void Updater::setState(const QString &state, const QString &error)
{
    m_state = state;
    m_error = error;
    emit changed();
}

void Updater::setBeta(bool beta)
{
    if (beta == m_beta)
        return;
    m_beta = beta;
    log(beta ? QStringLiteral("update channel: beta") : QStringLiteral("update channel: stable"));
    if (m_state == QLatin1String("checking") || m_state == QLatin1String("downloading"))
        return;
    // The stored manifest describes the other channel's offer, so version() and notes() are empty
    // until the next check. The gate is left as it was.
    m_manifest.clear();
    setState(QStringLiteral("idle"), QString());
}

// Takes just the two verdicts that gateFor() can give. An empty or unknown value is ignored, so
// this call cannot lift a gate that is already set.
void Updater::restoreGate(const QString &gate)
{
    if (gate == m_gate)
        return;
    if (gate != QLatin1String("required") && gate != QLatin1String("blocked"))
        return;
    m_gate = gate;
    emit changed();
}

// An AppImage is described by the top level of the manifest, a package by packages.<kind>, for
// example packages.deb. A kind the manifest lacks gives an empty map.
QVariantMap Updater::asset() const
{
    const QString kind = platform.packageKind();
    if (kind.isEmpty())
        return m_manifest;
    return m_manifest.value(QStringLiteral("packages")).toMap().value(kind).toMap();
}

// On the beta channel baseIndex has no effect, as there is a single beta folder.
QNetworkRequest Updater::request(const QString &name, int baseIndex) const
{
    QUrl url(m_beta ? betaSite() + name : bases().value(baseIndex) + name);
    // The query changes with the clock, so a cache that goes by the URL does not answer with an
    // old manifest.
    if (name == Manifest)
        url.setQuery(QStringLiteral("t=%1").arg(QDateTime::currentSecsSinceEpoch()));
    return MakerRequest::make(url, TimeoutMs);
}

// Caps the size of the body and, for files other than the manifest, reports progress. The total
// comes from m_installAsset, so that must be filled before the fetch starts. Without a positive
// size no progress is reported, which also avoids dividing by zero.
void Updater::watch(QNetworkReply *reply, const QString &name)
{
    MakerRequest::limitBody(reply, name == Manifest ? MaxManifestBytes : MaxFileBytes);
    if (name == Manifest)
        return;
    const qint64 size = m_installAsset.value(QStringLiteral("size")).toLongLong();
    if (size <= 0)
        return;
    connect(reply, &QNetworkReply::downloadProgress, this, [this, size](qint64 received, qint64) {
        m_progress = double(received) / double(size);
        emit changed();
    });
}

// done may run before this returns, when the host is empty or the URL is refused; callers must
// have their state ready first. Those two cases end at once and are not tried through a relay.
void Updater::fetch(const QString &name, int baseIndex, Done done)
{
    if (host.isEmpty()) {
        done({}, NotConfigured);
        return;
    }
    const QNetworkRequest req = request(name, baseIndex);
    // The checksum comes from the same host, so TLS is the one anchor.
    if (!MakerRequest::secure(req.url())) {
        done({}, QStringLiteral("refused: the update folder is not https"));
        return;
    }
    QNetworkReply *reply = m_network.get(req);
    watch(reply, name);
    connect(reply, &QNetworkReply::finished, this, [this, reply, name, baseIndex, done] {
        // Deletion waits for the event loop, so the reply can still be read below.
        reply->deleteLater();
        const QString error = MakerRequest::failure(reply);
        if (error.isEmpty()) {
            done(reply->readAll(), QString());
            return;
        }
        // With the one folder that bases() lists, 0 + 1 < 1 is false and a failure goes straight
        // on to the relays.
        if (baseIndex + 1 < bases().size()) {
            fetch(name, baseIndex + 1, done);
            return;
        }
        const QStringList configs = core && relayConfigs ? relayConfigs() : QStringList();
        if (!configs.isEmpty()) {
            fetchViaRelay(name, configs, 0, error, done);
            return;
        }
        done({}, error);
    });
}

// Tries the server at index and calls itself with index + 1 after a failure. The error of the
// direct attempt is carried along and is what done gets when the list runs out; relay failures are
// just logged. The log counts servers from 1.
void Updater::fetchViaRelay(const QString &name, const QStringList &configs, int index, const QString &error,
                            Done done)
{
    if (index >= configs.size()) {
        done({}, error);
        return;
    }
    core->call(QStringLiteral("relay"), {{QStringLiteral("config"), configs.at(index)}}, 30000,
               [this, name, configs, index, error, done](const QJsonObject &result, const QString &relayError) {
                   if (!relayError.isEmpty()) {
                       log(QStringLiteral("update through server %1: %2").arg(index + 1).arg(relayError), true);
                       fetchViaRelay(name, configs, index + 1, error, done);
                       return;
                   }
                   const QString id = result.value(QStringLiteral("id")).toString();
                   const QString user = result.value(QStringLiteral("user")).toString();
                   const QString password = result.value(QStringLiteral("password")).toString();
                   QNetworkProxy proxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"),
                                       quint16(result.value(QStringLiteral("port")).toInt()), user, password);
                   // The relay closes the connection after its challenge, so the
                   // credentials go with the first CONNECT.
                   proxy.setRawHeader("Proxy-Authorization",
                                      "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64());
                   // The proxy is set on a manager of its own, so m_network keeps connecting
                   // directly. Each attempt makes a new one and drops it when the reply finishes.
                   auto *network = new QNetworkAccessManager(this);
                   network->setProxy(proxy);
                   QNetworkReply *reply = network->get(request(name, 0));
                   watch(reply, name);
                   connect(reply, &QNetworkReply::finished, this,
                           [this, reply, network, id, name, configs, index, error, done] {
                               reply->deleteLater();
                               network->deleteLater();
                               // core is checked again because it may have been unset while the
                               // download ran. The relay is stopped before the result is looked
                               // at, so success and failure both release it.
                               if (core)
                                   core->call(QStringLiteral("relayStop"), {{QStringLiteral("relay"), id}}, 10000,
                                              [](const QJsonObject &, const QString &) { });
                               if (const QString failed = MakerRequest::failure(reply); !failed.isEmpty()) {
                                   log(QStringLiteral("update through server %1: %2").arg(index + 1).arg(failed),
                                       true);
                                   fetchViaRelay(name, configs, index + 1, error, done);
                                   return;
                               }
                               log(QStringLiteral("update: %1 came through server %2").arg(name).arg(index + 1));
                               done(reply->readAll(), QString());
                           });
               });
}

void Updater::check()
{
    if (m_state == QLatin1String("checking") || m_state == QLatin1String("downloading"))
        return;
    // Must come before fetch(), which can fail at once: set afterwards, "checking" would overwrite
    // "failed", and later checks would return early.
    setState(QStringLiteral("checking"), QString());
    fetch(Manifest, 0, [this](const QByteArray &data, const QString &error) {
        if (!error.isEmpty()) {
            log(QStringLiteral("update check: ") + error, true);
            fail(error);
            return;
        }
        // Data that is not a JSON object becomes an empty manifest, which the missing version
        // below turns into a failure.
        m_manifest = QJsonDocument::fromJson(data).object().toVariantMap();
        if (version().isEmpty()) {
            fail(QStringLiteral("bad update.json"));
            return;
        }
        // Judged for the running version, whether or not a newer one is offered. An empty result
        // lifts an earlier gate, while the failures above leave it in place. It is set before
        // setState(), whose signal announces the gate and the manifest too.
        m_gate = gateFor(m_manifest, running);
        if (!m_gate.isEmpty())
            log(QStringLiteral("this version may not connect: ") + m_gate, true);
        setState(newer(version(), running) ? QStringLiteral("available") : QStringLiteral("upToDate"), QString());
    });
}

// An AppImage may always go ahead. A package may not in game mode, nor when the offered version
// was declined. Declining covers that one version: after declining 1.4, an offer of 1.5 gives true
// again.
bool Updater::installsByItself() const
{
    if (platform.packageKind().isEmpty())
        return true;
    if (platform.gameMode())
        return false;
    return version() != declinedVersion;
}

} // namespace tavrine
