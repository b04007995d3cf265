// The routing pages' road through the controller: importing with the owner
// and replace questions, copying, creating, selecting, switching, exporting,
// the geo tags and the read-only owner views, over a routing.json written
// by the test and the routing manager's simulated geo downloads.
#include "ControllerFixture.h"

#include "routing/GeoData.h"
#include "routing/RoutingImport.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QSignalSpy>

using namespace tavrine;
using namespace tavrine::test;

namespace {

// The rules are the same for each name, one direct domain and one proxied range, so the tests tell
// profiles apart by name, owner or id and never by their contents.
RoutingProfile profile(const QString &name)
{
    RoutingProfile p = RoutingProfile::create(name);
    p.directDomains = {QStringLiteral("domain:example.org")};
    p.proxyIps = {QStringLiteral("203.0.113.0/24")};
    return p;
}

// An entry as routing.json stores it. The two flags preset the outcome of earlier geo downloads,
// so a test can show a failed or missing profile without running a download.
RoutingEntry entry(const QString &name, bool geoError = false, bool notAvailable = false)
{
    RoutingEntry e;
    e.profile = profile(name);
    // The id names the profile's geo folder: tests that read or write geo files find them through
    // geoDir(home.profile.id), so it has to be set before the entry is saved.
    e.profile.id = RoutingProfile::newId();
    e.geoError = geoError;
    e.notAvailable = notAvailable;
    return e;
}

// The id "0" stands for the server list, that is the hand-added servers; other ids are those of
// subscriptions. An empty selected means that no profile of the owner is chosen.
RoutingOwner owner(const QString &id, bool enabled, const QList<RoutingEntry> &entries, const QString &selected = {})
{
    RoutingOwner o;
    o.id = id;
    o.enabled = enabled;
    o.selected = selected;
    o.profiles = entries;
    return o;
}

// Takes one key out of each row and keeps the row order, so comparing the result checks order and
// number as well. A row without the key gives an empty string instead of being skipped, which
// makes the comparison fail visibly.
QStringList names(const QVariantList &rows, const QString &key = QStringLiteral("name"))
{
    QStringList out;
    for (const QVariant &row : rows)
        out << row.toMap().value(key).toString();
    return out;
}

class ControllerRoutingTest : public ControllerFixture {
protected:
    // routing.json as the next controller finds it.
    void routingFile(const QList<RoutingOwner> &owners)
    {
        // Call this before app(), because the file has to be in the data folder when the
        // controller is made. The owners keep the order given here, and the library and the copy
        // sources are later expected in that order.
        RoutingStore s;
        s.owners = owners;
        // A failed ASSERT leaves only this helper: the test is marked as failed but its body runs
        // on, so later failures may just follow from this one.
        ASSERT_TRUE(writeFile(m_data.dataDir() + QStringLiteral("/routing.json"), QJsonDocument(s.toJson()).toJson()));
    }
    // Tests take the controller from here, so that test mode is on before an import or a new
    // profile can start a geo download.
    AppController &app()
    {
        AppController &a = controller();
        a.setTestMode(true); // geo downloads write stand-in files
        return a;
    }
    // Polls the controller until no download is in the state "downloading". An empty list counts
    // as idle, and so does a download that ended with an error, so a true result says that nothing
    // runs and not that the files arrived. Tests that may start downloads end with it.
    bool downloadsIdle()
    {
        return waitFor([this] {
            for (const QVariant &download : controller().geoDownloads())
                if (download.toMap().value(QStringLiteral("state")) == QStringLiteral("downloading"))
                    return false;
            return true;
        });
    }
};

// One profile named Work goes through each question in turn. The spies are never cleared, so the
// expected sizes add up from step to step; a step put in between shifts the numbers after it.
TEST_F(ControllerRoutingTest, ImportAsksForTheOwnerAndWhetherToReplace)
{
    AppController &a = app();
    store({storedSubscription(QStringLiteral("s1"), QStringLiteral("Provider"))},
          {handServer(QStringLiteral("h"), QStringLiteral("Mine")),
           handServer(QStringLiteral("p"), QStringLiteral("Theirs"), QStringLiteral("s1"))},
          QStringLiteral("h"));
    QSignalSpy asked(&a, &AppController::routingAsked);
    QSignalSpy opened(&a, &AppController::routingOpened);
    QSignalSpy changed(&a, &AppController::routingChanged);
    // Read right after the changed spy is made, with nothing in between: the check further down
    // compares the number of signals with the growth of the revision since this point.
    const int revisionBefore = a.routingRevision();
    const QString link = RoutingProfile::exportLink(profile(QStringLiteral("Work")));

    // The link takes the way of a user's paste, through the controller's own clipboard, before it
    // is imported without an owner.
    a.copyText(link);
    a.importRouting(a.clipboardText());
    // The size is asserted before asked[0] is used, as indexing an empty spy would end the whole
    // test program.
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0][0].toString(), QStringLiteral("owner"));
    // The whole map is compared, so an extra key in the question would fail here too.
    EXPECT_EQ(asked[0][1].toMap(), (QVariantMap {{QStringLiteral("purpose"), QStringLiteral("import")}}));
    EXPECT_TRUE(opened.isEmpty()) << "nothing stored before the owner is chosen";

    int revision = a.routingRevision();
    a.chooseRoutingOwner(QStringLiteral("0"));
    EXPECT_EQ(a.message(), QStringLiteral("Profile added"));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], (QVariantList {QStringLiteral("0"), QStringLiteral("Work")}));
    EXPECT_GT(a.routingRevision(), revision);
    // The revision is what a page can poll and the signal is what wakes it. Equal growth shows
    // that no raise goes without its signal and that no signal comes without a raise.
    EXPECT_EQ(changed.size(), a.routingRevision() - revisionBefore) << "one signal per raise";
    EXPECT_EQ(names(a.routingOwner(QStringLiteral("0")).value(QStringLiteral("profiles")).toList()),
              QStringList {QStringLiteral("Work")});

    // The same name again: the question, then the replacement.
    a.importRouting(link, QStringLiteral("0"));
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[1][0].toString(), QStringLiteral("replace"));
    // Still one: the question holds the import back, and the profile is opened again only after
    // the answer.
    EXPECT_EQ(opened.size(), 1);
    a.confirmRoutingReplace(true);
    EXPECT_EQ(a.message(), QStringLiteral("Profile updated"));
    EXPECT_EQ(opened.size(), 2);

    // Refused: nothing stays pending.
    a.importRouting(link, QStringLiteral("0"));
    ASSERT_EQ(asked.size(), 3);
    // After a refusal, a late yes and a late choice of owner must both find nothing to act on. The
    // revision is compared as well as the opened signals, since a store without opening a page
    // would show only there.
    a.confirmRoutingReplace(false);
    revision = a.routingRevision();
    a.confirmRoutingReplace(true);
    a.chooseRoutingOwner(QStringLiteral("0"));
    EXPECT_EQ(opened.size(), 2);
    EXPECT_EQ(a.routingRevision(), revision);

    // Copy to the subscription, then again with the replace question; a
    // profile is offered once its geo files are there.
    ASSERT_TRUE(downloadsIdle());
    // The label joins the owner's name and the profile's name. Work belongs to the server list, so
    // it is offered to s1 and left out of the server list's own choice.
    EXPECT_EQ(names(a.routingCopySources(QStringLiteral("s1")), QStringLiteral("label")),
              QStringList {QStringLiteral("Server List / Work")});
    EXPECT_TRUE(a.routingCopySources(QStringLiteral("0")).isEmpty()) << "the owner's own profiles are left out";
    // The subscription has no profile named Work yet, so the first copy is stored without a
    // question. The same call again finds the name taken and has to ask.
    a.copyRouting(QStringLiteral("0"), QStringLiteral("Work"), QStringLiteral("s1"));
    EXPECT_EQ(a.message(), QStringLiteral("Profile added"));
    EXPECT_EQ(opened.last(), (QVariantList {QStringLiteral("s1"), QStringLiteral("Work")}));
    a.copyRouting(QStringLiteral("0"), QStringLiteral("Work"), QStringLiteral("s1"));
    EXPECT_EQ(asked.last()[0].toString(), QStringLiteral("replace"));
    a.confirmRoutingReplace(true);
    EXPECT_EQ(a.message(), QStringLiteral("Profile updated"));
    // The library has one row per owner with profiles. After the copy both owners hold a Work of
    // their own, so two rows are expected.
    EXPECT_EQ(names(a.routingLibrary(), QStringLiteral("ownerId")),
              (QStringList {QStringLiteral("0"), QStringLiteral("s1")}));

    // A new import drops a pending copy.
    a.copyRouting(QStringLiteral("0"), QStringLiteral("Work"), QStringLiteral("s1"));
    // The copy to s1 is waiting for its replace answer at this point. An import without an owner
    // starts over with the owner question, and choosing "0" leads to a replace question of its
    // own, because Work exists there.
    a.importRouting(link);
    a.chooseRoutingOwner(QStringLiteral("0"));
    EXPECT_EQ(asked.last()[0].toString(), QStringLiteral("replace"));
    a.confirmRoutingReplace(true);
    // The owner tells which request the yes went to: "0" is the import's target, while the dropped
    // copy would have opened "s1".
    EXPECT_EQ(opened.last(), (QVariantList {QStringLiteral("0"), QStringLiteral("Work")}));
    EXPECT_TRUE(downloadsIdle());
}

TEST_F(ControllerRoutingTest, ImportFailuresAndTheOffLink)
{
    AppController &a = app();
    QSignalSpy asked(&a, &AppController::routingAsked);
    // The exclamation mark isn't in the base64 alphabet, so the link fails at decoding, before
    // there is a profile to ask an owner for.
    a.importRouting(QStringLiteral("tavrine://routing/add/not-base64!"));
    EXPECT_FALSE(a.message().isEmpty());
    EXPECT_TRUE(asked.isEmpty());

    // Off without a selected server: the hand-added servers' routing.
    ASSERT_EQ(a.createRoutingProfile(QStringLiteral("0"), QStringLiteral("Home")), QString());
    // Routing can be switched on only for an owner that has a profile, which is why Home is
    // created first. Without it this call would return false and the off link would have nothing
    // to switch off.
    ASSERT_TRUE(a.setRoutingEnabled(QStringLiteral("0"), true));
    a.importRouting(QStringLiteral("tavrine://routing/off"));
    EXPECT_EQ(a.message(), QStringLiteral("Routing is off: Server List"));
    EXPECT_FALSE(a.routingOwner(QStringLiteral("0")).value(QStringLiteral("enabled")).toBool());

    // The picture has to be a valid image that merely holds no code. The message then comes from
    // the search for a code and not from a file that can't be loaded.
    const QString picture = m_data.file(QStringLiteral("blank.png"));
    QImage blank(64, 64, QImage::Format_RGB32);
    blank.fill(Qt::white);
    ASSERT_TRUE(blank.save(picture));
    a.importRoutingQr(QUrl::fromLocalFile(picture));
    EXPECT_EQ(a.message(), QStringLiteral("Couldn't read a QR code in the image"));
    EXPECT_TRUE(downloadsIdle());
}

// Two owners side by side: the server list gets profiles here, while s1 has a server but stays
// without any, so each refusal for a lack of profiles is shown on s1.
TEST_F(ControllerRoutingTest, CreateSelectSwitchAndExport)
{
    AppController &a = app();
    store({storedSubscription(QStringLiteral("s1"), QStringLiteral("Provider"))},
          {handServer(QStringLiteral("p"), QStringLiteral("Theirs"), QStringLiteral("s1"))}, QString());
    QSignalSpy opened(&a, &AppController::routingOpened);

    // The blanks around the name are cut before it is stored, as the opened signal shows. The next
    // attempt with a plain Home therefore counts as the same name.
    EXPECT_EQ(a.createRoutingProfile(QStringLiteral("0"), QStringLiteral("  Home ")), QString());
    EXPECT_EQ(opened.last(), (QVariantList {QStringLiteral("0"), QStringLiteral("Home")}));
    // Clears the message of the successful creation. Otherwise the check below couldn't tell
    // whether the refused name had left a message of its own.
    a.consumeMessage();
    EXPECT_EQ(a.createRoutingProfile(QStringLiteral("0"), QStringLiteral("Home")), RoutingManager::nameTakenText());
    EXPECT_EQ(a.message(), QString()) << "the name dialog shows the error";
    ASSERT_EQ(a.createRoutingProfile(QStringLiteral("0"), QStringLiteral("Away")), QString());

    a.selectRoutingProfile(QStringLiteral("0"), QStringLiteral("Away"));
    EXPECT_EQ(a.routingOwner(QStringLiteral("0")).value(QStringLiteral("selected")).toString(), QStringLiteral("Away"));
    // Made only after the first selection of Away, so what it counts comes from the repeated one
    // alone.
    QSignalSpy changed(&a, &AppController::routingChanged);
    a.selectRoutingProfile(QStringLiteral("0"), QStringLiteral("Away"));
    EXPECT_TRUE(changed.isEmpty()) << "the selected one again changes nothing";

    // Refused because s1 has no profiles; the same call for "0" succeeds right after. The refusal
    // shows both in the return value and in the message.
    EXPECT_FALSE(a.setRoutingEnabled(QStringLiteral("s1"), true));
    EXPECT_EQ(a.message(),
              QStringLiteral("You have no routing profiles. Please add one with the menu in the top right corner."));
    EXPECT_TRUE(a.setRoutingEnabled(QStringLiteral("0"), true));
    EXPECT_TRUE(a.routingOwner(QStringLiteral("0")).value(QStringLiteral("enabled")).toBool());
    EXPECT_TRUE(a.setRoutingEnabled(QStringLiteral("0"), false));
    EXPECT_TRUE(a.setRoutingEnabled(QStringLiteral("s1"), false)) << "switching off always succeeds";

    a.exportSelectedRouting(QStringLiteral("0"));
    EXPECT_EQ(a.message(), QStringLiteral("Copied to the clipboard"));
    // The exported link is read back by the import parser, which ties the two directions together:
    // a change to the link format has to be made on both sides.
    const RoutingImport back = RoutingImport::parse(a.clipboardText());
    ASSERT_TRUE(back.profile.has_value());
    EXPECT_EQ(back.profile->name, QStringLiteral("Away"));
    // Without the last argument the export is the same link that went to the clipboard; with false
    // it is a JSON object in plain text. An unknown name gives an empty string, without a link to
    // a profile that isn't there.
    EXPECT_EQ(a.exportRoutingProfile(QStringLiteral("0"), QStringLiteral("Away")), a.clipboardText());
    EXPECT_TRUE(
        QJsonDocument::fromJson(a.exportRoutingProfile(QStringLiteral("0"), QStringLiteral("Away"), false).toUtf8())
            .isObject());
    EXPECT_EQ(a.exportRoutingProfile(QStringLiteral("0"), QStringLiteral("Gone")), QString());
    a.exportSelectedRouting(QStringLiteral("s1"));
    EXPECT_EQ(a.message(), QStringLiteral("Nothing to export: no profile is selected"));
    EXPECT_TRUE(downloadsIdle());
}

TEST_F(ControllerRoutingTest, JsonSubscriptionsCannotBeSwitchedByHand)
{
    // A JSON server carries a whole engine configuration in place of an outbound. Dropping the
    // outbound and filling engineJson is what makes its subscription count as a JSON one here.
    Profile json = handServer(QStringLiteral("j"), QStringLiteral("Whole"), QStringLiteral("s1"));
    json.outbound.reset();
    json.engineJson = QStringLiteral("{\"outbounds\":[]}");
    // Stored as switched off on purpose: the view below still has to report it as on, so for a
    // JSON subscription the answer can't come from this flag.
    routingFile({owner(QStringLiteral("s1"), false, {entry(QStringLiteral("Given"))}, QStringLiteral("Given"))});
    AppController &a = app();
    store({storedSubscription(QStringLiteral("s1"), QStringLiteral("Json"))}, {json}, QString());
    EXPECT_FALSE(a.setRoutingEnabled(QStringLiteral("s1"), true));
    EXPECT_EQ(a.message(), QStringLiteral("Routing can't be switched by hand for JSON subscriptions"));
    const QVariantMap view = a.routingOwner(QStringLiteral("s1"));
    EXPECT_TRUE(view.value(QStringLiteral("json")).toBool());
    EXPECT_TRUE(view.value(QStringLiteral("enabled")).toBool()) << "the provider's profiles are on";
    EXPECT_TRUE(a.routingProfileInfo(QStringLiteral("s1"), QStringLiteral("Given"))
                    .value(QStringLiteral("restricted"))
                    .toBool());
    EXPECT_TRUE(a.routingOwnerChoices().size() == 1) << "only the server list takes imports";
}

TEST_F(ControllerRoutingTest, OwnerViews)
{
    // The owner's own switch is on, but the provider's refusal wins over it, and the view below
    // reports routing as off.
    RoutingOwner refused = owner(QStringLiteral("s2"), true, {entry(QStringLiteral("Off"))});
    refused.providerRoutingDisabled = true;
    routingFile({owner(QStringLiteral("0"), false, {}),
                 owner(QStringLiteral("s1"), true,
                       {entry(QStringLiteral("Good")), entry(QStringLiteral("Failed"), true),
                        entry(QStringLiteral("Missing"), false, true)},
                       QStringLiteral("Good")),
                 refused});
    AppController &a = app();
    store({storedSubscription(QStringLiteral("s1"), QStringLiteral("One")),
           storedSubscription(QStringLiteral("s2"), QStringLiteral("Two"))},
          {}, QString());

    // An unknown id still gives a view with its nine keys: the id serves as the name, routing is
    // off and the profile list is empty. A page can read those keys without first checking that
    // the owner exists.
    const QVariantMap stranger = a.routingOwner(QStringLiteral("zz"));
    EXPECT_EQ(stranger.value(QStringLiteral("name")).toString(), QStringLiteral("zz"));
    EXPECT_FALSE(stranger.value(QStringLiteral("enabled")).toBool());
    EXPECT_TRUE(stranger.value(QStringLiteral("profiles")).toList().isEmpty());
    EXPECT_EQ(stranger.size(), 9);

    const QVariantMap one = a.routingOwner(QStringLiteral("s1"));
    EXPECT_EQ(one.value(QStringLiteral("name")).toString(), QStringLiteral("One"));
    EXPECT_TRUE(one.value(QStringLiteral("enabled")).toBool());
    const QVariantList rows = one.value(QStringLiteral("profiles")).toList();
    ASSERT_EQ(rows.size(), 3);
    // The whole row is compared, which fixes its set of five keys. The rows after it differ in one
    // flag each: geoError shows as "error", and notAvailable keeps its name.
    EXPECT_EQ(rows[0].toMap(),
              (QVariantMap {{QStringLiteral("name"), QStringLiteral("Good")},
                            {QStringLiteral("selected"), true},
                            {QStringLiteral("downloading"), false},
                            {QStringLiteral("error"), false},
                            {QStringLiteral("notAvailable"), false}}));
    EXPECT_TRUE(rows[1].toMap().value(QStringLiteral("error")).toBool());
    EXPECT_TRUE(rows[2].toMap().value(QStringLiteral("notAvailable")).toBool());
    EXPECT_FALSE(a.routingOwner(QStringLiteral("s2")).value(QStringLiteral("enabled")).toBool())
        << "the provider switched it off";

    // An owner appears once however many profiles it has: s1 holds three and gives one row. The
    // import targets below do include the empty server list, since a first profile has to go
    // somewhere.
    EXPECT_EQ(names(a.routingLibrary(), QStringLiteral("ownerId")),
              (QStringList {QStringLiteral("s1"), QStringLiteral("s2")}))
        << "the server list has no profiles";
    EXPECT_EQ(names(a.routingOwnerChoices()),
              (QStringList {QStringLiteral("Server List"), QStringLiteral("One"), QStringLiteral("Two")}));
    // Of the three profiles of s1 only Good is offered. The profile of s2 is offered too, although
    // its provider switched routing off there: copying depends on the profile's geo state and not
    // on the owner's switch.
    EXPECT_EQ(names(a.routingCopySources(QStringLiteral("0")), QStringLiteral("label")),
              (QStringList {QStringLiteral("One / Good"), QStringLiteral("Two / Off")}))
        << "failed and unavailable profiles are not offered";
}

TEST_F(ControllerRoutingTest, GeoTagsAndProfileInformation)
{
    RoutingEntry home = entry(QStringLiteral("Home"));
    // Given with b before a on purpose; the information page is expected to list the hosts ordered
    // by name.
    home.profile.dnsHosts = {{QStringLiteral("b.test"), QStringLiteral("10.0.0.2")},
                             {QStringLiteral("a.test"), QStringLiteral("10.0.0.1")}};
    home.geoip = {1700000000, 1234};
    // Copied after the DNS hosts are set, so the snapshot equals the profile. The checks for
    // defaults at the end of the test rest on this copy.
    home.snapshot = home.profile;
    routingFile({owner(QStringLiteral("0"), true, {home}, QStringLiteral("Home"))});
    AppController &a = app();
    const QString dir = a.routing()->geoDir(home.profile.id);
    // No download has run for this profile, so its folder may not be there yet. mkpath also
    // succeeds when the folder already exists.
    ASSERT_TRUE(QDir().mkpath(dir));
    // Unsorted and with "ru" twice: the five tags come back as four, ordered and without the
    // repeat, as the first case below expects.
    ASSERT_TRUE(writeFile(dir + QStringLiteral("/geoip.dat"),
                          GeoData::encode({QStringLiteral("ru"), QStringLiteral("us"), QStringLiteral("Ab"),
                                           QStringLiteral("cn"), QStringLiteral("ru")})));
    ASSERT_TRUE(writeFile(dir + QStringLiteral("/geosite.dat"), GeoData::encode({QStringLiteral("google")})));

    const struct {
        QString kind;
        QStringList tags;
    } cases[] = {
        {QStringLiteral("geoip"),
         {QStringLiteral("Ab"), QStringLiteral("cn"), QStringLiteral("ru"), QStringLiteral("us")}},
        {QStringLiteral("GEOIP"), {QStringLiteral("google")}}, // only the exact word reads geoip.dat
        {QString(), {QStringLiteral("google")}},
    };
    for (const auto &c : cases) {
        const QVariantMap tags = a.routingTags(QStringLiteral("0"), QStringLiteral("Home"), c.kind);
        EXPECT_EQ(tags.value(QStringLiteral("tags")).toStringList(), c.tags) << c.kind.toStdString();
        EXPECT_EQ(tags.value(QStringLiteral("error")).toString(), QString());
    }
    // The same file was read without trouble a moment ago. That the damage shows at once means the
    // tags come from the disk on each call and not from an earlier read.
    ASSERT_TRUE(writeFile(dir + QStringLiteral("/geosite.dat"), "\xff\xff\xff"));
    EXPECT_TRUE(a.routingTags(QStringLiteral("0"), QStringLiteral("Home"), QStringLiteral("geosite"))
                    .value(QStringLiteral("error"))
                    .toString()
                    .startsWith(QLatin1String("Couldn't read geosite.dat: ")));
    // The whole map is compared: for a profile that is gone there is the error alone, without an
    // empty tag list beside it.
    EXPECT_EQ(a.routingTags(QStringLiteral("0"), QStringLiteral("Gone"), QStringLiteral("geoip")),
              (QVariantMap {{QStringLiteral("error"), QStringLiteral("The profile is gone")}}));

    const QVariantMap info = a.routingProfileInfo(QStringLiteral("0"), QStringLiteral("Home"));
    EXPECT_EQ(info.size(), 27);
    EXPECT_EQ(info.value(QStringLiteral("dnsHosts")).toString(),
              QStringLiteral("a.test \u2192 10.0.0.1, b.test \u2192 10.0.0.2"));
    EXPECT_EQ(info.value(QStringLiteral("geoipTime")), QVariant(1700000000.0));
    EXPECT_EQ(info.value(QStringLiteral("geoipSize")), QVariant(1234.0));
    EXPECT_EQ(info.value(QStringLiteral("ownerName")).toString(), QStringLiteral("Server List"));
    EXPECT_TRUE(info.value(QStringLiteral("hasDefaults")).toBool());
    EXPECT_TRUE(a.hasRoutingDefaults(QStringLiteral("0"), QStringLiteral("Home")));
    EXPECT_TRUE(a.routingProfileInfo(QStringLiteral("0"), QStringLiteral("Gone")).isEmpty());

    // Both address families are accepted with their own prefix range; an IPv4 prefix ends at 32,
    // so 33 is refused. A domain name is no range at all.
    EXPECT_TRUE(a.validCidr(QStringLiteral("10.0.0.0/8")));
    EXPECT_TRUE(a.validCidr(QStringLiteral("fd00::/8")));
    EXPECT_FALSE(a.validCidr(QStringLiteral("10.0.0.0/33")));
    EXPECT_FALSE(a.validCidr(QStringLiteral("example.org")));
    // Number parsing that allows a plus sign or blanks in front of the digits would let these
    // pass, so the check has to be stricter than a plain conversion of each part.
    for (const char *odd : {"+10.0.0.1", "10. 0.0.1", "10.0.0.0/ 8", "fd00::/ 8"})
        EXPECT_FALSE(a.validCidr(QString::fromLatin1(odd))) << odd;
}

TEST_F(ControllerRoutingTest, GeoFailureRemembersTheActiveProfile)
{
    RoutingEntry home = entry(QStringLiteral("Home"));
    routingFile({owner(QStringLiteral("0"), true, {home}, QStringLiteral("Home"))});
    AppController &a = app();
    // The selected server decides whose routing is active. It was added by hand, so its owner is
    // "0", and that owner's selected profile is Home.
    store({}, {handServer(QStringLiteral("h"), QStringLiteral("Mine"))}, QStringLiteral("h"));
    EXPECT_EQ(a.activeRoutingName(), QStringLiteral("Home"));

    QSignalSpy asked(&a, &AppController::routingAsked);
    // Raising the connection's signal by hand reaches the controller's handler without a real
    // connection that would have to fail first.
    emit a.connection()->geoFailed(QStringLiteral("geoip.dat: not found"));
    const QVariantMap failed {{QStringLiteral("ownerId"), QStringLiteral("0")},
                              {QStringLiteral("name"), QStringLiteral("Home")},
                              {QStringLiteral("text"), QStringLiteral("geoip.dat: not found")}};
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0][0].toString(), QStringLiteral("geoError"));
    EXPECT_EQ(asked[0][1].toMap(), failed);
    EXPECT_EQ(a.failedGeoProfile(), failed);

    // Made after the failure, so it counts only what the repeated download causes: at least one
    // signal when it starts and one when it ends.
    QSignalSpy geo(&a, &AppController::geoChanged);
    a.updateFailedGeo();
    // Checked before the event loop runs again, so the download has to be listed by the time
    // updateFailedGeo() returns.
    ASSERT_FALSE(a.geoDownloads().isEmpty()) << "the download runs";
    EXPECT_TRUE(downloadsIdle());
    EXPECT_GE(geo.size(), 2);
    EXPECT_TRUE(QFileInfo::exists(a.routing()->geoDir(home.profile.id) + QStringLiteral("/geoip.dat")));

    // Without a selected server the question has no profile.
    store({}, {handServer(QStringLiteral("h"), QStringLiteral("Mine"))}, QString());
    EXPECT_EQ(a.activeRoutingName(), QString());
    emit a.connection()->geoFailed(QStringLiteral("x"));
    // The failed profile of the earlier question must be replaced by an empty one and not kept, or
    // a later update would go to Home although this failure had nothing to do with it.
    EXPECT_EQ(a.failedGeoProfile().value(QStringLiteral("ownerId")).toString(), QString());
    EXPECT_EQ(a.failedGeoProfile().value(QStringLiteral("name")).toString(), QString());
}

} // namespace
