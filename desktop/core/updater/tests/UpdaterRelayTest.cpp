// The download through the user's own servers when the update folder can't
// be reached: the relays a scripted core hands out, tried in order and
// stopped after use, and one real child core whose relay carries update.json
// and then the installation file through a loopback VMess server.
#include "EndToEndFixture.h"
#include "LoopbackPorts.h"
#include "SocketPeer.h"
#include "UpdateSite.h"
#include "connection/CoreClient.h"
#include "log/AppLog.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace tavrine;
using namespace tavrine::test;

namespace {

// What the scripted core does with each configuration's relay.
enum class RelayAnswer { Refuse, DeadPort };

// Puts an Updater whose direct download is refused in front of a scripted core, so every further
// attempt shows up as a recorded relay call.
class UpdaterRelay : public UpdaterFixture {
protected:
    void SetUp() override
    {
        UpdaterFixture::SetUp();
        // Nothing listens there: the direct download is refused.
        updater.host = QStringLiteral("127.0.0.1:%1").arg(freePort());
    }

    // Must run before the first fetch, as it also hands the core to the updater. The handler keeps
    // its own copy of answers, and a configuration missing from it counts as Refuse, the enum's
    // first value.
    void scriptRelays(const QHash<QString, RelayAnswer> &answers)
    {
        deadPort = freePort();
        peer = std::make_unique<SocketPeer>([this, answers](const QJsonObject &request) {
            const qint64 id = request.value(QStringLiteral("id")).toInteger();
            const QString method = request.value(QStringLiteral("method")).toString();
            if (method == QLatin1String("relay")) {
                const QString config = request.value(QStringLiteral("config")).toString();
                if (answers.value(config) == RelayAnswer::Refuse)
                    return PeerAnswer::error(QStringLiteral("engine: failed to start ") + config, id);
                // A complete, successful answer whose port has no listener: the relay exists as
                // far as the updater knows, and only the download through it fails. This is the
                // case in which a relayStop has to follow.
                return PeerAnswer::result({{"id", QStringLiteral("relay-") + config},
                                           {"port", deadPort},
                                           {"user", "tavrine"},
                                           {"password", "0123456789abcdef0123456789abcdef"}},
                                          id);
            }
            // Every other method, relayStop included, succeeds with an empty result.
            return PeerAnswer::result({}, id);
        });
        core.setSocketPath(peer->path());
        core.useService(true);
        updater.core = &core;
    }

    // The relay calls in order: "relay <config>" or "relayStop <id>".
    QStringList relayCalls() const
    {
        QStringList calls;
        for (const QJsonObject &request : peer->requests) {
            const QString method = request.value(QStringLiteral("method")).toString();
            if (method == QLatin1String("relay"))
                calls << QStringLiteral("relay ") + request.value(QStringLiteral("config")).toString();
            else if (method == QLatin1String("relayStop"))
                calls << QStringLiteral("relayStop ") + request.value(QStringLiteral("relay")).toString();
        }
        return calls;
    }

    int deadPort = 0;
    std::unique_ptr<SocketPeer> peer;
    CoreClient core;
};

// Covers both ways a relay can fail, each twice: the core refuses to make it, or makes one that
// leads nowhere.
TEST_F(UpdaterRelay, EachServerIsTriedOnceInOrderAndTheDirectErrorIsWhatRemains)
{
    scriptRelays({{"fourth", RelayAnswer::Refuse},
                  {"first", RelayAnswer::DeadPort},
                  {"second", RelayAnswer::Refuse},
                  {"third", RelayAnswer::DeadPort}});
    // Deliberately not in alphabetical or numerical order, so that only the order of this list can
    // produce the expected calls.
    updater.relayConfigs = [] {
        return QStringList {QStringLiteral("fourth"), QStringLiteral("first"), QStringLiteral("second"),
                            QStringLiteral("third")};
    };
    int answers = 0;
    QString error;
    // Calls fetch() directly, so the test sees how often the callback runs and with which error,
    // without the states of a check in between.
    updater.fetch(QStringLiteral("update.json"), 0, [&](const QByteArray &, const QString &e) {
        ++answers;
        error = e;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers > 0; }, 30000));
    // The wait above ends with the first answer. This pause gives a wrong second one time to
    // arrive before the count is compared.
    QTest::qWait(200);
    EXPECT_EQ(answers, 1);
    // "refused" comes from the direct connection to a port without a listener. "engine" appears
    // only in the scripted core's refusals, so it would betray a relay's error.
    EXPECT_TRUE(error.contains(QStringLiteral("refused"), Qt::CaseInsensitive)) << error.toStdString();
    EXPECT_FALSE(error.contains(QStringLiteral("engine"))) << "a relay's error replaced the direct one";
    // A relay is stopped only when one was made.
    EXPECT_EQ(relayCalls(), (QStringList {QStringLiteral("relay fourth"), QStringLiteral("relay first"),
                                          QStringLiteral("relayStop relay-first"), QStringLiteral("relay second"),
                                          QStringLiteral("relay third"), QStringLiteral("relayStop relay-third")}));
}

// A core is connected here, so it is the empty list alone that keeps relays from being asked for.
// The check then ends with the direct error.
TEST_F(UpdaterRelay, WithoutConfigurationsNoRelayIsAsked)
{
    scriptRelays({});
    updater.relayConfigs = [] { return QStringList(); };
    checkAndWait();
    EXPECT_EQ(updater.state(), QStringLiteral("failed"));
    EXPECT_TRUE(updater.error().contains(QStringLiteral("refused"), Qt::CaseInsensitive))
        << updater.error().toStdString();
    EXPECT_TRUE(relayCalls().isEmpty());
}

using UpdaterRealRelay = EndToEnd;

// Runs check and install against a real core: the direct way is refused both times, and the same
// bytes arrive through the relay.
TEST_F(UpdaterRealRelay, TheFilesComeThroughTheServerWhenTheFolderIsOutOfReach)
{
    UpdateSite site;
    const QByteArray program = "#!/bin/sh\n# the new version\n" + QByteArray(256 * 1024, '#') + "\n";
    site.files.insert(QStringLiteral("/updates/linux/update.json"),
                      HttpAnswer {200,
                                  json({{"version", "2.8.0"},
                                        {"file", "Tavrine-2.8.0.AppImage"},
                                        {"sha256", sha256Hex(program)},
                                        {"size", program.size()}})});
    site.files.insert(QStringLiteral("/updates/linux/Tavrine-2.8.0.AppImage"), HttpAnswer {200, program});
    // The server sends every connection to the site, whatever was asked
    // for: the updater asks for a port where nothing listens.
    startServer(site.peer.port());
    Updater updater;
    // The site listens on another port, so the direct attempt fails and only the server's
    // redirection leads to the files.
    updater.host = QStringLiteral("127.0.0.1:%1").arg(freePort());
    updater.running = QStringLiteral("2.7.21");
    updater.core = &core;
    const QString config = vmessJsonProfile(serverPort).engineJson;
    updater.relayConfigs = [config] { return QStringList {config}; };

    updater.check();
    ASSERT_TRUE(QTest::qWaitFor([&] { return updater.state() != QLatin1String("checking"); }, 60000));
    EXPECT_EQ(updater.state(), QStringLiteral("available")) << AppLog::instance().text().toStdString();
    EXPECT_EQ(updater.version(), QStringLiteral("2.8.0"));
    // The log names the server by its place in the list, and with a single configuration that is
    // 1.
    EXPECT_TRUE(AppLog::instance().text().contains(QStringLiteral("update: update.json came through server 1")));
    // Exactly one request: the refused direct attempt didn't reach the site, and the relayed one
    // wasn't repeated.
    EXPECT_EQ(site.requestsFor(QStringLiteral("/updates/linux/update.json")), 1);

    // The installation file takes the same way and is verified as usual.
    QTemporaryDir home;
    const QString installed = home.filePath(QStringLiteral("Tavrine.AppImage"));
    ASSERT_TRUE(writeFile(installed, "old program"));
    updater.platform.packageKind = [] { return QString(); };
    updater.platform.isPackaged = [] { return true; };
    // A plain temporary path takes the place of the installed program. The relayed body goes
    // through the same digest check and rename as a direct download.
    updater.platform.installedAppImage = [installed] { return installed; };
    updater.setHeadless(true); // no new instance: only the quit
    QList<double> progress;
    // Other states also emit changed, so only values reported during the download are kept.
    QObject::connect(&updater, &Updater::changed, [&] {
        if (updater.state() == QLatin1String("downloading"))
            progress << updater.progress();
    });
    // Created before install() so that the quit request can't be missed.
    QSignalSpy quit(&updater, &Updater::quitRequested);
    updater.install();
    ASSERT_TRUE(quit.wait(60000)) << updater.error().toStdString() << AppLog::instance().text().toStdString();
    EXPECT_EQ(readFile(installed), program);
    EXPECT_TRUE(
        AppLog::instance().text().contains(QStringLiteral("update: Tavrine-2.8.0.AppImage came through server 1")));
    EXPECT_EQ(site.requestsFor(QStringLiteral("/updates/linux/Tavrine-2.8.0.AppImage")), 1);
    ASSERT_FALSE(progress.isEmpty());
    // install() sets the progress back to 0 before it enters "downloading", so the first value
    // reported must be 0.
    EXPECT_EQ(progress.constFirst(), 0.0);
    // Success stays in "downloading" up to the quit, so the list also holds the final value.
    EXPECT_DOUBLE_EQ(progress.constLast(), 1.0);
}

} // namespace
