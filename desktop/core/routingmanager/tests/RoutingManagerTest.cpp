// The routing manager over a scripted child core and a loopback HTTP server:
// routing.json, the edits of the routing pages, imports and provider
// routing, and the geo downloads with their list.
#include "RoutingFixture.h"

#include "routing/GeoData.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>

using namespace tavrine;
using namespace tavrine::test;

namespace {

using RoutingManagerTest = RoutingFixture;

// An empty list gives an empty map, so a test that looks too early fails its comparison instead of
// reading past the end.
QVariantMap firstDownload(const RoutingManager &m)
{
    const QVariantList list = m.downloadList();
    return list.isEmpty() ? QVariantMap() : list.first().toMap();
}

TEST_F(RoutingManagerTest, ImportedProfileDownloadsItsFilesAndBecomesUsable)
{
    const RoutingManager::Outcome out = importUser(profileJson("Home"));
    EXPECT_TRUE(out.error.isEmpty());
    EXPECT_TRUE(out.added);
    const QString id = idOf("0", "Home");
    // Checked before any waiting: the import itself has to start the download.
    ASSERT_TRUE(manager->downloading(id));
    EXPECT_TRUE(manager->entry("0", "Home")->notAvailable); // not until its files are in
    EXPECT_EQ(firstDownload(*manager).value("state"), "downloading");
    EXPECT_EQ(firstDownload(*manager).value("profileId"), id);
    EXPECT_EQ(firstDownload(*manager).value("owner"), "Server list");

    ASSERT_TRUE(idle(id));
    const RoutingEntry *e = manager->entry("0", "Home");
    EXPECT_FALSE(e->notAvailable);
    EXPECT_FALSE(e->geoError);
    EXPECT_EQ(e->geoip.size, geoipBytes().size());
    EXPECT_EQ(e->geosite.size, geositeBytes().size());
    EXPECT_GT(e->geoip.time, 0);
    const RoutingOwner *owner = manager->store.owner("0");
    EXPECT_EQ(owner->selected, "Home"); // the first profile becomes the choice
    EXPECT_TRUE(owner->enabled);
    // The extra parentheses are for the preprocessor, which would take the comma inside the braces
    // as one between macro arguments.
    EXPECT_EQ(GeoData::tagSet(manager->geoDir(id) + "/geosite.dat"), (QSet<QString> {"ru", "google"}));
    EXPECT_TRUE(manager->geoDir(id).startsWith(data.path()));

    const QVariantMap done = firstDownload(*manager);
    EXPECT_EQ(done.value("state"), "done");
    EXPECT_EQ(done.value("progress"), 100);
    // While running, "file" names the one being fetched; once done it names both.
    EXPECT_EQ(done.value("file"), "geoip.dat, geosite.dat");
    EXPECT_EQ(done.value("error"), "");
    // A finished download leaves the list after a while.
    EXPECT_TRUE(waitUntil([&] { return manager->downloadList().isEmpty(); }));

    const QList<QJsonObject> sent = geoRequests();
    // Both files are fetched by one request to the core, so a second line here would mean a
    // repeated download.
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first().value("profileId"), id);
    EXPECT_EQ(sent.first().value("dir"), manager->geoDir(id));
    EXPECT_FALSE(sent.first().value("userAgent").toString().isEmpty());
}

TEST_F(RoutingManagerTest, FailedDownloadMarksTheEntryAndStaysListed)
{
    // Only the geoip link is bad. One missing file is enough to fail the whole download, though
    // the geosite file is there.
    importUser(profileJson("Broken", 0, "/missing/geoip.dat"));
    const QString id = idOf("0", "Broken");
    ASSERT_TRUE(idle(id));
    const RoutingEntry *e = manager->entry("0", "Broken");
    EXPECT_TRUE(e->geoError);
    EXPECT_TRUE(e->notAvailable);
    // Comparing the whole list also proves that the failure is reported once, not once a file.
    EXPECT_EQ(messages, QStringList {"Couldn't download the geo files of the profile: Broken"});
    QVariantMap shown = firstDownload(*manager);
    EXPECT_EQ(shown.value("state"), "error");
    EXPECT_TRUE(shown.value("error").toString().contains("HTTP 404")) << shown.value("error").toString().toStdString();
    // The partial file must go after a failure, because progress is worked out from files with
    // this ending.
    EXPECT_FALSE(QFile::exists(manager->geoDir(id) + "/geoip.dat.part"));

    // A condition that is never true makes this a plain wait of 250 ms, well over the fixture's
    // lingerMs of 100.
    waitUntil([] { return false; }, 250); // past the linger of a success
    EXPECT_EQ(manager->downloadList().size(), 1);
    manager->dismiss(id);
    EXPECT_TRUE(manager->downloadList().isEmpty());

    // A later good download clears the marks.
    manager->setField("0", "Broken", "geoipUrl", url("/geoip.dat"));
    // download() gets only the owner and the name, so the link has to be corrected in the stored
    // profile first.
    manager->download("0", "Broken");
    ASSERT_TRUE(idle(id));
    EXPECT_FALSE(manager->entry("0", "Broken")->geoError);
    EXPECT_FALSE(manager->entry("0", "Broken")->notAvailable);
}

TEST_F(RoutingManagerTest, EnsureFilesAnswersAtOnceOrAfterTheDownload)
{
    importUser(profileJson("Home"));
    const QString id = idOf("0", "Home");
    // Each call adds one answer, so the size shows both that a callback ran and that none ran
    // twice.
    QList<bool> answers;
    manager->ensureFiles(id, [&](bool ok) { answers << ok; }); // joins the running download
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 1; }));
    EXPECT_EQ(answers, QList<bool> {true});

    manager->ensureFiles(id, [&](bool ok) { answers << ok; });
    // Checked with no wait in between: when the files are there, the callback runs inside
    // ensureFiles() itself.
    EXPECT_EQ(answers, (QList<bool> {true, true})); // complete: no waiting
    // Still one request after two calls, so the first joined the import's download and the second
    // needed none.
    EXPECT_EQ(geoRequests().size(), 1);

    // The entry still counts as downloaded at this point. Only a look at the disk can tell that
    // the files are gone, and the second request proves that it is made.
    QDir(manager->geoDir(id)).removeRecursively();
    manager->ensureFiles(id, [&](bool ok) { answers << ok; });
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 3; }));
    EXPECT_TRUE(answers.last());
    EXPECT_EQ(geoRequests().size(), 2);

    importUser(profileJson("Bad", 0, "/nope/geoip.dat"));
    manager->ensureFiles(idOf("0", "Bad"), [&](bool ok) { answers << ok; });
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 4; }));
    EXPECT_FALSE(answers.last());

    // An id without a profile is answered at once with false, so a caller is not left waiting.
    manager->ensureFiles("no-such-profile", [&](bool ok) { answers << ok; });
    EXPECT_EQ(answers.size(), 5);
    EXPECT_FALSE(answers.last());
}

TEST_F(RoutingManagerTest, ProgressComesFromThePartialFilesAndNeverGoesDown)
{
    // Set before the import, so that the child core starts with it. With no reply from the core
    // the download stays open, and the test itself plays the part of the writer of the partial
    // files.
    EnvOverride silent("GEO_CORE_SILENT", "1");
    importUser(profileJson("Slow"));
    const QString id = idOf("0", "Slow");
    const QString dir = manager->geoDir(id);
    // Sizes of a last download to estimate against.
    manager->downloads().forget(id);
    {
        RoutingStore s = manager->store;
        s.entryWithId(id)->geoip = {1, 1000};
        s.entryWithId(id)->geosite = {1, 2000};
        manager->store = s;
    }
    manager->download("0", "Slow");
    // The sizes are known by now but no partial file exists, and that is shown as -1, not as 0.
    EXPECT_EQ(firstDownload(*manager).value("progress"), -1); // nothing known yet

    const auto settle = [&](int progress) {
        return waitUntil([&] { return firstDownload(*manager).value("progress").toInt() == progress; }, 3000);
    };
    ASSERT_TRUE(writeFile(dir + "/geoip.dat.part", QByteArray(500, 'x')));
    // Each file is worth half of the bar whatever its size: 500 of 1000 bytes is half of the first
    // half, so 25. Counted over all 3000 bytes it would be 16.
    ASSERT_TRUE(settle(25));
    QVariantMap shown = firstDownload(*manager);
    EXPECT_EQ(shown.value("file"), "geoip.dat");
    EXPECT_EQ(shown.value("done").toLongLong(), 500);
    // "done" and "total" are for the current file alone, unlike "progress", which covers both.
    EXPECT_EQ(shown.value("total").toLongLong(), 1000);
    EXPECT_EQ(manager->progress(id), 25);

    QFile::remove(dir + "/geoip.dat.part");
    ASSERT_TRUE(writeFile(dir + "/geosite.dat.part", QByteArray(1000, 'x')));
    // A partial geosite file means that geoip is finished: 50 for the first file plus half of the
    // other 50 for 1000 of 2000 bytes, so 75.
    ASSERT_TRUE(settle(75));
    EXPECT_EQ(firstDownload(*manager).value("file"), "geosite.dat");
    ASSERT_TRUE(writeFile(dir + "/geosite.dat.part", QByteArray(10, 'x'))); // shrinks: the bar stays
    // Long enough for several looks at the files, which come every 20 ms here. The 10 bytes alone
    // would put the bar back to 50.
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(firstDownload(*manager).value("progress"), 75);
    ASSERT_TRUE(writeFile(dir + "/geosite.dat.part", QByteArray(5000, 'x'))); // past the old size
    // The old size is only an estimate, and 5000 bytes against 2000 would go past the end. The bar
    // stops at 99, as 100 is shown for a finished download.
    ASSERT_TRUE(settle(99));
}

TEST_F(RoutingManagerTest, DownloadThatOutlivesTheLimitFails)
{
    EnvOverride silent("GEO_CORE_SILENT", "1");
    // Set before the import, because the download begins inside it.
    manager->downloads().limitMs = 100;
    importUser(profileJson("Stuck"));
    const QString id = idOf("0", "Stuck");
    ASSERT_TRUE(idle(id, 3000));
    EXPECT_TRUE(manager->entry("0", "Stuck")->geoError);
    EXPECT_EQ(firstDownload(*manager).value("state"), "error");
    EXPECT_EQ(messages.size(), 1);
    // The child may still be starting when the 100 ms are over, so its log line can come after the
    // failure. Without this wait the count below could be 0.
    ASSERT_TRUE(waitUntil([&] { return geoRequests().size() == 1; }));
    // A new try waits for the abandoned request instead of racing it.
    manager->download("0", "Stuck");
    // The new try counts as downloading although nothing has been sent for it yet.
    EXPECT_TRUE(manager->downloading(id));
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(geoRequests().size(), 1);
}

TEST_F(RoutingManagerTest, TestModeWritesStandInFiles)
{
    manager->setTestMode(true);
    // The spaces around the name are cut off before it is stored, as the lookup below shows.
    EXPECT_EQ(manager->create("0", "  SelfTest "), "");
    const QString id = idOf("0", "SelfTest");
    ASSERT_FALSE(id.isEmpty());
    ASSERT_TRUE(idle(id, 3000));
    QString error;
    EXPECT_EQ(GeoData::readFile(manager->geoDir(id) + "/geoip.dat", &error), GeoDownloads::StubGeoipCodes);
    EXPECT_EQ(GeoData::readFile(manager->geoDir(id) + "/geosite.dat", &error), GeoDownloads::StubGeositeCodes);
    EXPECT_FALSE(manager->entry("0", "SelfTest")->notAvailable);
    // In test mode the files are written without the core, so nothing may show up in its log.
    EXPECT_TRUE(geoRequests().isEmpty());
}

TEST_F(RoutingManagerTest, CreateChecksTheNameAndSelectsTheFirstProfile)
{
    manager->setTestMode(true);
    EXPECT_EQ(manager->create("0", "   "), "Invalid profile name");
    // The limit is 127 characters: 128 is refused and 127 is taken.
    EXPECT_EQ(manager->create("0", QString(128, 'n')), "Invalid profile name");
    EXPECT_EQ(manager->create("0", QString(127, 'n')), "");
    // Trimming comes before both checks. The text has 128 characters with its space, yet it is
    // refused as a duplicate and not as too long.
    EXPECT_EQ(manager->create("0", " " + QString(127, 'n')), "This profile name is already used. Choose another one");
    EXPECT_EQ(manager->create("0", "Second"), "");
    const RoutingOwner *owner = manager->store.owner("0");
    // The second profile doesn't take over the choice.
    EXPECT_EQ(owner->selected, QString(127, 'n'));
    EXPECT_TRUE(owner->enabled);
    const RoutingEntry *e = manager->entry("0", "Second");
    EXPECT_EQ(e->profile.directIps, RoutingProfile::LanNetworks);
    EXPECT_FALSE(e->snapshot);
    // Only a profile with a snapshot has rules to go back to. One made by hand has none, so the
    // answer is empty and not an empty text.
    EXPECT_FALSE(manager->defaultRulesText("0", "Second", "direct"));
}

TEST_F(RoutingManagerTest, FieldsAreCheckedAsThePagesExpect)
{
    manager->setTestMode(true);
    manager->create("0", "P");
    // Made after create(), so only the writes below are counted.
    QSignalSpy changed(manager.get(), &RoutingManager::changed);
    // The rows run in order on one profile, so a refused or ignored value leaves the text of an
    // earlier row: after "example.com/geo" the link of the first row is still stored.
    const struct {
        const char *key;
        QVariant value;
        const char *error;
        const char *stored; // the profile's text for the key afterwards
    } cases[] = {
        {"geoipUrl", " HTTPS://Example.com/a.dat ", "", "HTTPS://Example.com/a.dat"},
        {"geoipUrl", "example.com/geo", "The geo ip link is invalid", "HTTPS://Example.com/a.dat"},
        {"geositeUrl", "", "", ""},
        {"geositeUrl", "ftp://x", "The geosite link is invalid", ""},
        {"routeOrder", "Proxy-Direct-Block", "", "block-direct-proxy"},
        {"routeOrder", " proxy-direct-block ", "", "proxy-direct-block"},
        {"domainStrategy", "asis", "", "IPIfNonMatch"},
        {"domainStrategy", "AsIs", "", "AsIs"},
        {"remoteDnsType", "dou", "", "DoH"},
        {"remoteDnsType", "DoU", "", "DoU"},
        {"domesticDnsIp", " 9.9.9.9 ", "", "9.9.9.9"},
        {"globalProxy", true, "", "true"},
        {"fakeDns", "true", "", "true"},
    };
    // Reads the value through the profile's JSON, with switches turned into "true" or "false", so
    // that one column of text can serve every kind of field.
    const auto storedText = [&](const QString &key) {
        const QJsonValue v = manager->entry("0", "P")->profile.toJson().value(key);
        return v.isBool() ? QString(v.toBool() ? "true" : "false") : v.toString();
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(manager->setField("0", "P", c.key, c.value), QString::fromUtf8(c.error));
        EXPECT_EQ(storedText(c.key), QString::fromUtf8(c.stored));
    }
    // Of the 13 rows two are refused with an error, which leaves 11 signals. An unknown option
    // such as "asis" gives no error and keeps the old value, but still counts as a write.
    EXPECT_EQ(changed.count(), 11); // every accepted write, ignored values included
    // An unknown profile or key is passed over in silence: no error, even for a bad link, and no
    // signal.
    EXPECT_EQ(manager->setField("0", "nobody", "geoipUrl", "bad"), "");
    EXPECT_EQ(manager->setField("0", "P", "unknownKey", "x"), "");
    EXPECT_EQ(changed.count(), 11);

    // A JSON subscription's geo files can't be changed.
    addSubscription("json-sub", "JSON", true);
    manager->create("json-sub", "J");
    // The answer is empty and not "invalid": for such an owner the value is dropped before the
    // link is checked.
    EXPECT_EQ(manager->setField("json-sub", "J", "geoipUrl", "not a url"), "");
    EXPECT_EQ(manager->entry("json-sub", "J")->profile.geoipUrl, manager->newGeoipUrl);
}

TEST_F(RoutingManagerTest, RuleTextSortsAndTogglesTags)
{
    manager->setTestMode(true);
    manager->create("0", "P");
    QSignalSpy changed(manager.get(), &RoutingManager::changed);
    // Commas and line breaks both separate rules. The text comes back with sites before addresses,
    // the order inside each group kept and the letters unchanged.
    manager->setRulesText("0", "P", "proxy", "example.com, 1.2.3.4/24\nGEOIP:ru\ngeosite:a, geosite:b");
    EXPECT_EQ(manager->rulesText("0", "P", "proxy"), "example.com\ngeosite:a\ngeosite:b\n1.2.3.4/24\nGEOIP:ru");
    EXPECT_EQ(changed.count(), 1);
    manager->setRulesText("0", "P", "proxy", "example.com\ngeosite:a, geosite:b\n1.2.3.4/24, GEOIP:ru");
    // The new text is split differently but gives the same two lists, and it is the lists that are
    // compared.
    EXPECT_EQ(changed.count(), 1); // the same lists: nothing stored

    // Tags are matched without regard to case, so this removes "geosite:a".
    manager->toggleTag("0", "P", "proxy", "geosite:A");
    EXPECT_EQ(manager->rulesText("0", "P", "proxy"), "example.com\ngeosite:b\n1.2.3.4/24\nGEOIP:ru");
    manager->toggleTag("0", "P", "proxy", " geoip:RU ");
    // A tag that isn't there is added as typed, at the end of its own group, which puts it before
    // the addresses.
    manager->toggleTag("0", "P", "proxy", "geosite:YOUTUBE");
    EXPECT_EQ(manager->rulesText("0", "P", "proxy"), "example.com\ngeosite:b\ngeosite:YOUTUBE\n1.2.3.4/24");
    // An unknown list name changes nothing and reads as empty text.
    manager->toggleTag("0", "P", "other", "geosite:x");
    EXPECT_EQ(manager->rulesText("0", "P", "other"), "");
}

TEST_F(RoutingManagerTest, RemovingAProfileMovesTheChoiceAndDeletesItsFolder)
{
    manager->setTestMode(true);
    manager->create("0", "A");
    manager->create("0", "B");
    const QString a = idOf("0", "A");
    // Waits for the files, so that the removal below has a filled folder to delete.
    ASSERT_TRUE(idle(a, 3000));
    ASSERT_TRUE(QFileInfo::exists(manager->geoDir(a) + "/geoip.dat"));
    manager->remove("0", "A");
    EXPECT_FALSE(manager->entry("0", "A"));
    EXPECT_FALSE(QFileInfo::exists(manager->geoDir(a)));
    // Removing the chosen profile moves the choice to one that is left, and routing stays on.
    EXPECT_EQ(manager->store.owner("0")->selected, "B");
    EXPECT_TRUE(manager->store.owner("0")->enabled);
    manager->remove("0", "B");
    // The owner itself stays in the store after its last profile goes, with no choice and switched
    // off.
    EXPECT_EQ(manager->store.owner("0")->selected, "");
    EXPECT_FALSE(manager->store.owner("0")->enabled);
    EXPECT_FALSE(manager->setEnabled("0", true)); // no profiles left
    // Switching off is accepted even without profiles; only switching on needs one.
    EXPECT_TRUE(manager->setEnabled("0", false));
}

TEST_F(RoutingManagerTest, OwnersAreNamedAndListedInRepositoryOrder)
{
    manager->setTestMode(true);
    addSubscription("sub-a", "Alpha", false);
    addSubscription("sub-j", "JSON only", true);
    addSubscription("sub-c", "Gamma", false);
    repository.updateSubscription("sub-c", [](Subscription &s) { s.customName = "My Gamma"; });
    // The server list comes first, then the subscriptions in repository order. The JSON one is
    // left out.
    EXPECT_EQ(manager->ownerChoices(), (QStringList {"0", "sub-a", "sub-c"}));
    EXPECT_TRUE(manager->isJsonOwner("sub-j"));
    EXPECT_FALSE(manager->isJsonOwner("sub-a"));
    EXPECT_FALSE(manager->isJsonOwner("0"));
    // An id the repository doesn't know is no JSON owner, and below it is shown as its own name.
    EXPECT_FALSE(manager->isJsonOwner("no-servers"));
    EXPECT_FALSE(manager->setEnabled("sub-j", true));
    EXPECT_EQ(manager->ownerName("0"), "Server List");
    EXPECT_EQ(manager->ownerName("sub-c"), "My Gamma");
    EXPECT_EQ(manager->ownerName("gone"), "gone");

    // Made in the reverse of the repository order, so the list below can't simply follow the order
    // of creation.
    manager->create("sub-c", "C");
    manager->create("sub-a", "A");
    EXPECT_EQ(manager->ownersWithProfiles(), (QStringList {"sub-a", "sub-c"}));
    manager->create("0", "Z");
    EXPECT_EQ(manager->ownersWithProfiles(), (QStringList {"0", "sub-a", "sub-c"}));
    const QString c = idOf("sub-c", "C");
    EXPECT_EQ(manager->ownerAndName(c), std::make_pair(QString("sub-c"), QString("C")));
    EXPECT_FALSE(manager->ownerAndName("missing"));

    ASSERT_TRUE(idle(c, 3000));
    repository.deleteSubscription("sub-c");
    // Called by hand after the subscription is deleted. It drops the owner together with its geo
    // folders; the server list is no subscription and has to survive.
    manager->prune();
    EXPECT_FALSE(manager->store.owner("sub-c"));
    EXPECT_TRUE(manager->store.owner("0"));
    EXPECT_FALSE(QFileInfo::exists(manager->geoDir(c)));
}

TEST_F(RoutingManagerTest, ImportAsksBeforeReplacingAndCopiesBetweenOwners)
{
    manager->setTestMode(true);
    addSubscription("sub", "Sub", false);
    EXPECT_TRUE(importUser(profileJson("R")).added);
    const QString id = idOf("0", "R");
    RoutingManager::Outcome again = importUser(profileJson("R", 5));
    // The first try only reports the clash, so the caller can ask the user and call again with
    // replace set.
    EXPECT_TRUE(again.nameTaken);
    EXPECT_EQ(manager->entry("0", "R")->profile.lastUpdated, 0);
    // A replacement reports neither "added" nor an error. The entry keeps its id, and with it the
    // folder of its geo files.
    again = importUser(profileJson("R", 5), "0", true);
    EXPECT_FALSE(again.added);
    EXPECT_TRUE(again.error.isEmpty());
    EXPECT_EQ(manager->entry("0", "R")->profile.lastUpdated, 5);
    EXPECT_EQ(idOf("0", "R"), id); // the same geo folder

    // Imported profiles keep their rules to go back to.
    manager->setRulesText("0", "R", "proxy", "domain:mine.example");
    // The imported rules are kept beside the edited ones, so the edit above doesn't change what
    // the defaults are.
    EXPECT_EQ(manager->defaultRulesText("0", "R", "proxy"), QString("geosite:google"));

    RoutingManager::Outcome copied = manager->copy("0", "R", "sub", false);
    EXPECT_TRUE(copied.added);
    EXPECT_EQ(copied.ownerId, "sub");
    // A copy gets an id of its own, so the two owners don't share a geo folder. It takes the
    // edited rules, not the imported ones.
    EXPECT_NE(idOf("sub", "R"), id);
    EXPECT_EQ(manager->rulesText("sub", "R", "proxy"), "domain:mine.example");
    EXPECT_TRUE(manager->copy("0", "R", "sub", false).nameTaken);
    EXPECT_FALSE(manager->copy("0", "missing", "sub", false).error.isEmpty());

    const RoutingManager::Outcome bad = importUser("happ://routing/add/%%%");
    EXPECT_EQ(bad.error, "Invalid routing profile data");

    // The user's "off" link switches the owner off; the provider's flag stays.
    ASSERT_TRUE(manager->store.owner("0")->enabled);
    EXPECT_TRUE(importUser("tavrine://routing/off").error.isEmpty());
    EXPECT_FALSE(manager->store.owner("0")->enabled);
    EXPECT_FALSE(manager->store.owner("0")->providerRoutingDisabled);
}

TEST_F(RoutingManagerTest, ProviderRoutingFollowsLastUpdatedAndSwitches)
{
    manager->setTestMode(true);
    addSubscription("sub", "Sub", false);
    const QString v1 = RoutingProfile::exportLink(*RoutingImport::parse(profileJson("Prov", 100)).profile);
    const QString other = RoutingProfile::exportLink(*RoutingImport::parse(profileJson("Other", 1)).profile);
    // The last argument is the provider's switch: nullopt leaves it alone, true clears
    // providerRoutingDisabled and false sets it, as the calls further down show.
    manager->applyProvider("sub", {v1, other}, std::nullopt);
    const RoutingOwner *owner = manager->store.owner("sub");
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->profiles.size(), 2);
    // Of several profiles that come at once, the first in the list becomes the choice.
    EXPECT_EQ(owner->selected, "Prov");
    EXPECT_TRUE(owner->enabled);
    const QString id = idOf("sub", "Prov");
    // The download has to end first, since an update that comes during one is only put aside as
    // pending.
    ASSERT_TRUE(idle(id, 3000));

    // The user edits; an older or equal version from the provider changes nothing.
    manager->setRulesText("sub", "Prov", "proxy", "domain:user.example");
    // A copy of the whole store, so that any change at all would show. Versions 99 and 100 are
    // both offered against the stored 100.
    const RoutingStore before = manager->store;
    manager->applyProvider(
        "sub", {RoutingProfile::exportLink(*RoutingImport::parse(profileJson("Prov", 99)).profile), v1}, std::nullopt);
    EXPECT_EQ(manager->store, before);

    // A newer one replaces it, in the same folder.
    manager->applyProvider("sub", {RoutingProfile::exportJson(*RoutingImport::parse(profileJson("Prov", 101)).profile)},
                           std::nullopt);
    EXPECT_EQ(manager->entry("sub", "Prov")->profile.lastUpdated, 101);
    // The newer version replaces the rules as well, so the user's "domain:user.example" is gone.
    EXPECT_EQ(manager->rulesText("sub", "Prov", "proxy"), "geosite:google");
    EXPECT_EQ(idOf("sub", "Prov"), id);

    manager->applyProvider("sub", {"happ://routing/off"}, std::nullopt);
    // From a provider the "off" link sets this flag, while the same link from the user switches
    // the owner off and leaves the flag clear.
    EXPECT_TRUE(manager->store.owner("sub")->providerRoutingDisabled);
    manager->applyProvider("sub", {}, true);
    EXPECT_FALSE(manager->store.owner("sub")->providerRoutingDisabled);
    manager->applyProvider("sub", {}, false);
    EXPECT_TRUE(manager->store.owner("sub")->providerRoutingDisabled);

    // "onadd" switches at once; an owner that ignores its provider takes nothing.
    const QString onadd =
        RoutingProfile::exportLink(*RoutingImport::parse(profileJson("Now", 1)).profile).replace("/add/", "/onadd/");
    // The provider's flag is still set from the call above, and the profile is taken and chosen
    // all the same.
    manager->applyProvider("sub", {onadd}, std::nullopt);
    EXPECT_EQ(manager->store.owner("sub")->selected, "Now");
    manager->setIgnore("sub", true);
    const RoutingStore ignored = manager->store;
    manager->applyProvider("sub", {RoutingProfile::exportLink(*RoutingImport::parse(profileJson("Later", 1)).profile)},
                           false);
    EXPECT_EQ(manager->store, ignored);
}

TEST_F(RoutingManagerTest, ProviderUpdateDuringADownloadWaitsForIt)
{
    EnvOverride silent("GEO_CORE_SILENT", "1");
    // The core doesn't answer here, so the first download ends by failing at this limit. The
    // waiting version must take over after a failure too.
    manager->downloads().limitMs = 300;
    manager->applyProvider("0", {profileJson("P", 1)}, std::nullopt);
    const QString id = idOf("0", "P");
    ASSERT_TRUE(manager->downloading(id));
    // The new version has another geoip link, so files fetched for the first one would not count
    // for it.
    manager->applyProvider("0", {profileJson("P", 2, "/other/geoip.dat")}, std::nullopt);
    EXPECT_EQ(manager->entry("0", "P")->profile.lastUpdated, 1);
    // The entry goes on showing the version whose files are being fetched, and the newer one waits
    // in "pending".
    EXPECT_EQ(manager->entry("0", "P")->pending->lastUpdated, 2);
    // When the running download ends, the new version takes over and its
    // own files are asked for.
    ASSERT_TRUE(waitUntil([&] { return manager->entry("0", "P")->profile.lastUpdated == 2; }, 3000));
    EXPECT_FALSE(manager->entry("0", "P")->pending);
    EXPECT_TRUE(manager->downloading(id));
}

TEST_F(RoutingManagerTest, RoutingJsonRoundTripsAndMigratesTheOldSetting)
{
    RoutingState old;
    RoutingProfile a = RoutingProfile::create("A");
    a.id = "../../escape"; // never a folder name
    // Two profiles share a name, which the old setting allowed but an owner doesn't. The first
    // keeps it and the second becomes "B (2)".
    RoutingProfile b = RoutingProfile::create("B");
    RoutingProfile b2 = RoutingProfile::create("B");
    old.profiles = {a, b, b2};
    // The old setting chose by id, the new store does so by name, so the choice has to be
    // translated to "B".
    old.activeId = b.id;
    settings.setRouting(old);
    open();
    const RoutingOwner *owner = manager->store.owner("0");
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->profiles.size(), 3);
    EXPECT_EQ(owner->selected, "B");
    EXPECT_TRUE(owner->enabled);
    EXPECT_TRUE(manager->entry("0", "B (2)"));
    // Ids become folder names, so the bad one of "A" must have been replaced while migrating.
    for (const RoutingEntry &e : owner->profiles)
        EXPECT_TRUE(GeoDownloads::validProfileId(e.profile.id)) << e.profile.id.toStdString();
    ASSERT_TRUE(QFileInfo::exists(routingPath));
    // The masked bits must all be clear: nobody but the owner of the file may read it.
    EXPECT_EQ(QFileInfo(routingPath).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);

    const RoutingStore saved = manager->store;
    settings.setRouting(RoutingState()); // the file is what counts now
    open();
    // With the old setting emptied, an equal store can only have come from routing.json.
    EXPECT_EQ(manager->store, saved);
}

TEST_F(RoutingManagerTest, DamagedFileLoadsEmptyAndIsKept)
{
    // Three kinds of damage: JSON cut off in the middle, bytes that are no text, and valid JSON
    // whose top level is an array and not an object.
    for (const QByteArray &damage :
         {QByteArray("{\"owners\": [{\"id\": \"0\", \"profi"), QByteArray("\x00\xff", 2), QByteArray("[1,2,3]")}) {
        ASSERT_TRUE(writeFile(routingPath, damage));
        open();
        EXPECT_EQ(manager->store, RoutingStore());
        // The bad file is kept byte for byte, and each round takes the place of the copy left by
        // the one before.
        EXPECT_EQ(readFile(routingPath + ".damaged"), damage);
    }
    // Even an id that can't be a folder name gets a path, and that path stays inside the data
    // folder.
    const QString invalid = manager->geoDir("../x");
    EXPECT_FALSE(invalid.isEmpty());
    EXPECT_FALSE(invalid.contains(".."));
    EXPECT_TRUE(invalid.startsWith(data.path()));
}

TEST_F(RoutingManagerTest, CheckAtStartMarksLostFilesAndResumesFirstDownloads)
{
    manager->setTestMode(true);
    manager->create("0", "Kept");
    const QString kept = idOf("0", "Kept");
    ASSERT_TRUE(idle(kept, 3000));
    manager->create("0", "Never");
    const QString never = idOf("0", "Never");
    // Done before waiting for this download, so the profile is stored as one that never had its
    // files.
    manager->downloads().forget(never); // the program stopped mid-download
    QDir(manager->geoDir(kept)).removeRecursively();
    open();
    // Test mode belongs to the manager object and is not saved, so the new one needs it set again
    // before any download starts.
    manager->setTestMode(true);
    manager->checkGeoFiles();
    // The two cases differ: files that were there and are lost count as an error, while a first
    // download that never finished is simply started again.
    EXPECT_TRUE(manager->entry("0", "Kept")->geoError);
    EXPECT_TRUE(manager->downloading(never));
    ASSERT_TRUE(idle(never, 3000));
    EXPECT_FALSE(manager->entry("0", "Never")->notAvailable);
}

// Saves routing.json without pause until it is killed.
int writeForever(const QString &path)
{
    // Runs in the child process of the kill test, with its own objects on the same folder. Test
    // mode keeps it from needing a core.
    Settings settings(QFileInfo(path).path() + "/settings.json");
    ProfileRepository repository(QFileInfo(path).path() + "/profiles.json", DeviceIdentity {});
    CoreClient core;
    RoutingManager writer(path, settings, repository, core);
    writer.setTestMode(true);
    writer.load();
    // Results are ignored on purpose: a later round meets names that an earlier one saved, so
    // create() refuses them and the edits go on.
    for (int i = 0;; ++i) {
        writer.create("0", QStringLiteral("Profile %1").arg(i));
        // The length runs from 0 to 499 and every third profile is removed, so the file both grows
        // and shrinks between saves.
        writer.setRulesText("0", QStringLiteral("Profile %1").arg(i), "proxy", QString(i % 500, 'x'));
        if (i % 3 == 0)
            writer.remove("0", QStringLiteral("Profile %1").arg(i));
    }
}

TEST_F(RoutingManagerTest, KilledWhileSavingLeavesAWholeFile)
{
    for (int round = 0; round < 12; ++round) {
        QProcess writer;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // main() sees this variable and turns the same program into the endless writer.
        env.insert("ROUTING_WRITE_FOREVER", routingPath);
        writer.setProcessEnvironment(env);
        writer.start(QCoreApplication::applicationFilePath(), {});
        ASSERT_TRUE(writer.waitForStarted());
        // Matters in the first round; later the file is there from the round before.
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(routingPath); }, 10000));
        // From 5 ms in the first round to 82 ms in the last, so the kill falls at different points
        // of starting, saving and editing.
        waitUntil([] { return false; }, 5 + round * 7); // a different moment each round
        writer.kill();
        writer.waitForFinished(5000);

        QJsonParseError problem;
        // Parsed straight from the disk before open(), because loading sets a damaged file aside
        // and would hide it.
        const QJsonDocument doc = QJsonDocument::fromJson(readFile(routingPath), &problem);
        ASSERT_EQ(problem.error, QJsonParseError::NoError) << "round " << round;
        open();
        EXPECT_TRUE(manager->store.owner("0")) << "round " << round;
        EXPECT_FALSE(QFileInfo::exists(routingPath + ".damaged"));
    }
}

} // namespace

// The application object comes first, since the program's own path and the event handling in both
// modes depend on it. The variable is checked before the tests are set up, so a writer child never
// runs them and starts no children itself.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (const QByteArray path = qgetenv("ROUTING_WRITE_FOREVER"); !path.isEmpty())
        return writeForever(QString::fromUtf8(path));
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
