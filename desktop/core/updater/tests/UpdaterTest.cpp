// The update check against update folders on a loopback HTTPS server: the
// version order, the gate, one request per check, and the ways the anchor
// of trust (https, its certificate, no downgrade by redirect) is kept.
#include "UpdateSite.h"

#include <QJsonArray>
#include <QSignalSpy>

using namespace tavrine;
using namespace tavrine::test;

namespace {

TEST(UpdaterVersions, NewerComparesNumberByNumber)
{
    // Parts compare as numbers, so 2.7.21 beats 2.7.3 because 21 is above 3, where comparing text
    // would order them the other way. A missing part counts as zero: 2.7 and 2.7.0 are tested in
    // both directions and neither is newer. A part too large for 32 bits, as in 99999999999.0,
    // must not make a version newer.
    const struct {
        const char *a;
        const char *b;
        bool newer;
    } cases[] = {
        {"2.7.21", "2.7.3", true},  {"2.7.3", "2.7.21", false}, {"2.7", "2.7.0", false},
        {"2.7.0", "2.7", false},    {"3", "2.99.99", true},      {"", "0", false},
        {"2.8-beta", "2.7.21", false}, {"2.7.21.1", "2.7.21", true}, {"99999999999.0", "1", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Updater::newer(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.newer) << c.a << " vs " << c.b;
}

TEST(UpdaterVersions, GateForTheRunningVersion)
{
    const struct {
        const char *manifest;
        const char *gate;
    } cases[] = {
        {R"({"blocked":[" 2.7.21 "]})", "blocked"},
        {R"({"blocked":["2.7.21.0"]})", ""},
        {R"({"blocked":["2.7.21"],"min_version":"3.0"})", "blocked"},
        {R"({"min_version":"2.7.21"})", ""},
        {R"({"min_version":" 2.7.22 "})", "required"},
        {R"({"min_version":"2.7.20","blocked":["2.7.2"]})", ""},
        {R"({"blocked":"2.7.21"})", ""},
    };
    for (const auto &c : cases) {
        const QVariantMap manifest = QJsonDocument::fromJson(c.manifest).object().toVariantMap();
        EXPECT_EQ(Updater::gateFor(manifest, QStringLiteral("2.7.21")), QString::fromLatin1(c.gate)) << c.manifest;
    }
}

using UpdaterCheck = UpdaterFixture;

TEST_F(UpdaterCheck, FindsANewerVersionAndItsGateWithOneRequest)
{
    // Both numbers lie above the running 2.7.21: 2.8.0 makes the state available, and the minimum
    // 2.7.30 makes the gate required.
    serveManifest({{"version", "2.8.0"},
                   {"min_version", "2.7.30"},
                   {"notes", QJsonObject {{"en", "Faster"}, {"ru", "Быстрее"}}}});
    QSignalSpy changes(&updater, &Updater::changed);
    updater.check();
    // No event loop runs between the two calls, so this one comes while the first check is still
    // under way; it must not send a request of its own.
    updater.check();
    ASSERT_TRUE(QTest::qWaitFor([&] { return updater.state() != QLatin1String("checking"); }, 20000));
    // Leaves time for a second request to arrive; without it the count below could be taken too
    // early.
    QTest::qWait(100);

    EXPECT_EQ(site->requestsFor(QStringLiteral("/updates/linux/update.json")), 1);
    EXPECT_EQ(updater.state(), QStringLiteral("available"));
    EXPECT_EQ(updater.version(), QStringLiteral("2.8.0"));
    EXPECT_EQ(updater.gate(), QStringLiteral("required"));
    EXPECT_EQ(updater.notes().value(QStringLiteral("ru")).toString(), QStringLiteral("Быстрее"));
    EXPECT_EQ(updater.progress(), 0.0) << "the manifest's download never moves the progress";
    const HttpRequest request = site->peer.requests().constFirst();
    EXPECT_TRUE(request.url.query().startsWith(QStringLiteral("t="))) << request.url.toString().toStdString();
    EXPECT_EQ(request.header("User-Agent"), "Tavrine/2.7.21");
}

TEST_F(UpdaterCheck, OutcomesOfAManifest)
{
    // All cases run in order on one updater, so the last one also shows that a good manifest
    // clears the state and error left by the two failures before it.
    const struct {
        const char *name;
        HttpAnswer answer;
        const char *state;
        const char *error;
    } cases[] = {
        {"same version", {200, R"({"version":"2.7.21"})"}, "upToDate", ""},
        {"older version", {200, R"({"version":"2.7.3"})"}, "upToDate", ""},
        {"no version", {200, R"({"notes":{}})"}, "failed", "bad update.json"},
        {"not json", {200, "<html>"}, "failed", "bad update.json"},
        {"same version again", {200, R"({"version":"2.7.21"})"}, "upToDate", ""},
    };
    for (const auto &c : cases) {
        site->files.insert(QStringLiteral("/updates/linux/update.json"), c.answer);
        checkAndWait();
        EXPECT_EQ(updater.state(), QString::fromLatin1(c.state)) << c.name;
        EXPECT_EQ(updater.error(), QString::fromLatin1(c.error)) << c.name;
    }
    // With no files left the request itself fails. The wording of that error is left open, but the
    // version of the last good case, 2.7.21, must survive.
    site->files.clear();
    checkAndWait();
    EXPECT_EQ(updater.state(), QStringLiteral("failed"));
    EXPECT_FALSE(updater.error().isEmpty());
    EXPECT_EQ(updater.version(), QStringLiteral("2.7.21")) << "a failed download keeps the last manifest";
}

TEST_F(UpdaterCheck, AFailedCheckKeepsTheGateAndTheBetaChannelHasItsFolder)
{
    // The offered version equals the running one, so the gate has to come from the blocked list
    // even when there is no update.
    serveManifest({{"version", "2.7.21"}, {"blocked", QJsonArray {"2.7.21"}}});
    checkAndWait();
    EXPECT_EQ(updater.gate(), QStringLiteral("blocked"));

    // Changing the channel resets state and version but not the gate, which is still blocked after
    // the failed check that follows. Only the beta manifest read further down, which names no
    // block, lifts it.
    updater.setBeta(true);
    EXPECT_EQ(updater.state(), QStringLiteral("idle"));
    EXPECT_EQ(updater.version(), QString());
    checkAndWait();
    EXPECT_EQ(updater.state(), QStringLiteral("failed")) << "the beta folder has no manifest yet";
    EXPECT_EQ(updater.gate(), QStringLiteral("blocked"));

    serveManifest({{"version", "2.9.0"}}, QStringLiteral("/updates/linux-beta/"));
    checkAndWait();
    EXPECT_EQ(updater.state(), QStringLiteral("available"));
    EXPECT_EQ(updater.gate(), QString());
}

TEST_F(UpdaterCheck, WithoutAnUpdateHostNothingIsAsked)
{
    // A newer version is on offer, so a check that did reach the site would end as available, not
    // failed.
    serveManifest({{"version", "2.8.0"}});
    updater.host.clear();
    updater.check();
    // Read straight after check() without running the event loop: the failure must be set before
    // the call returns.
    EXPECT_EQ(updater.state(), QStringLiteral("failed"));
    EXPECT_EQ(updater.error(), Updater::NotConfigured);
    QTest::qWait(200);
    EXPECT_TRUE(site->peer.requests().isEmpty());
}

TEST_F(UpdaterCheck, ARedirectToPlainHttpIsRefused)
{
    // Given no certificate, this peer speaks plain HTTP. Its version 9.0 would show up in the
    // updater if the redirect were followed.
    HttpPeer plain([](const HttpRequest &) { return HttpAnswer {200, R"({"version":"9.0"})"}; });
    site->files.insert(QStringLiteral("/updates/linux/update.json"),
                       HttpAnswer {302, "", "text/plain",
                                   false, {{"Location", QStringLiteral("http://127.0.0.1:%1/update.json")
                                                             .arg(plain.port())
                                                             .toLatin1()}}});
    checkAndWait();
    EXPECT_EQ(updater.state(), QStringLiteral("failed"));
    EXPECT_EQ(updater.version(), QString());
    // An empty list shows that the redirect was refused before connecting on, not that the answer
    // was fetched and then dropped.
    EXPECT_TRUE(plain.requests().isEmpty()) << "the plain server was asked";
}

TEST_F(UpdaterCheck, AnUntrustedCertificateIsNeverIgnored)
{
    // Declared before the peer that receives its address, so it is destroyed after it.
    const TestCertificate stranger = TestCertificate::make();
    HttpPeer other([](const HttpRequest &) { return HttpAnswer {200, R"({"version":"9.0"})"}; }, &stranger);
    updater.host = QStringLiteral("127.0.0.1:%1").arg(other.port());
    checkAndWait();
    EXPECT_EQ(updater.state(), QStringLiteral("failed"));
    EXPECT_EQ(updater.version(), QString());
    // The peer records no HTTP request, so the connection must have ended at the certificate
    // check, before the path or headers were sent.
    EXPECT_TRUE(other.requests().isEmpty()) << "a request went through an untrusted connection";
}

TEST_F(UpdaterCheck, AnOversizedManifestIsCut)
{
    // The body is 4096 bytes over the limit and all spaces, so it would also fail as JSON.
    // Expecting "answer too large" instead of "bad update.json" proves that the size limit ended
    // the check.
    site->files.insert(QStringLiteral("/updates/linux/update.json"),
                       HttpAnswer {200, QByteArray(Updater::MaxManifestBytes + 4096, ' ')});
    checkAndWait();
    EXPECT_EQ(updater.state(), QStringLiteral("failed"));
    EXPECT_EQ(updater.error(), QStringLiteral("answer too large"));
}

} // namespace
