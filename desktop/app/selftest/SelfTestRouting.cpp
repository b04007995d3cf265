// The routing-profile flows: profiles created, imported, replaced, copied,
// edited and deleted through the routing pages and dialogs.
#include "SelfTest.h"

#include "AppController.h"
#include "connection/ConnectionManager.h"
#include "routing/RoutingStore.h"
#include "routingmanager/RoutingManager.h"

#include <QQuickItem>
#include <QVariantMap>

#include <functional>

namespace tavrine {

namespace {

// Read on first use: a namespace-scope copy could run before the routing
// store's own constant is initialised and would copy an empty string.
const QString &testOwner()
{
    // The copy is made at the first call; later calls return the same string.
    static const QString owner = RoutingStore::ServerList;
    return owner;
}
// The subscription the scratch data seeds.
const QString TestSubscription = QStringLiteral("ui-subscription");
// The import, copy and taken-name steps collide with this name on purpose. The steps that delete
// use "SelfTest 2" and "SelfTest 3" instead, so this profile stays to the end of the flow.
const QString TestProfile = QStringLiteral("SelfTest");
const QString Area = QStringLiteral("Маршрутизация");

// Both under the reserved example domain, so nothing real is ever named.
const QString BareGeoHost = QStringLiteral("geo.example.com");
const QString RuleLine = QStringLiteral("domain:selftest.example.com");

// The ranges are spelled out, so the result doesn't depend on the locale, and UTF-8 bytes from
// 0x80 up fall outside them whether char is signed or not.
bool unreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~';
}

// Works on UTF-8 bytes, so a slash or colon inside a part can't be taken for one of the separators
// route() adds. "SelfTest 2" becomes "SelfTest%202" and "a/b" becomes "a%2Fb"; "П" takes two bytes
// and becomes "%D0%9F".
QString percentEncoded(const QString &part)
{
    static const char hex[] = "0123456789ABCDEF";
    QString out;
    for (const char c : part.toUtf8()) {
        if (unreserved(c)) {
            out.append(QLatin1Char(c));
        } else {
            // The cast keeps both table indexes within 0 to 15. Where char is signed, the byte
            // 0xD0 is -48, and shifting that right by 4 would give -3; as an unsigned byte it
            // gives 13, the digit D.
            const auto byte = static_cast<unsigned char>(c);
            out.append(QLatin1Char('%'));
            out.append(QLatin1Char(hex[byte >> 4]));
            out.append(QLatin1Char(hex[byte & 0xf]));
        }
    }
    return out;
}

// With visibleOnly set, a width over 1 is required as well, which drops items that count as
// visible but are collapsed.
QList<QQuickItem *> itemsNamed(QQuickItem *root, const QString &name, bool visibleOnly)
{
    QList<QQuickItem *> found;
    eachItem(root, [&](QQuickItem *item) {
        if (item->objectName() == name && (!visibleOnly || (item->isVisible() && item->width() > 1)))
            found.append(item);
    });
    return found;
}

// A popup that can't be found counts as closed, so this can be polled in a wait before the popup
// exists and used as a plain test afterwards.
bool popupOpen(const SelfTest &test, const QString &name)
{
    const QObject *popup = test.popupNamed(name);
    return popup && popup->property("opened").toBool();
}

// Null when the popup isn't there or its property holds no item. firstField passes such a null on,
// and takenNameStep tests for it.
QQuickItem *popupContent(const SelfTest &test, const QString &name)
{
    const QObject *popup = test.popupNamed(name);
    return popup ? qobject_cast<QQuickItem *>(popup->property("contentItem").value<QObject *>()) : nullptr;
}

// Accepts a null root, so it can be wrapped directly around popupContent.
QQuickItem *firstField(const SelfTest &test, QQuickItem *root)
{
    if (!root)
        return nullptr;
    const QList<QQuickItem *> fields = test.find(QStringLiteral("InlineField"), root);
    return fields.isEmpty() ? nullptr : fields.first();
}

} // namespace

// Joins the page name, a colon and the encoded parts: route("routingOwner", {"a b", "c"}) gives
// "routingOwner:a%20b/c". In routingFlows the parameter of the same name hides it, hence the
// qualified tavrine::route calls there.
QString route(const QString &page, const QStringList &parts)
{
    QStringList encoded;
    for (const QString &part : parts)
        encoded.append(percentEncoded(part));
    return page + QLatin1Char(':') + encoded.join(QLatin1Char('/'));
}

// Covers both owners' pages and then the pages of TestProfile under the server list. The leading
// "lib" is the form a click in the library leads to; a click on an owner's page gives "owner" in
// that place, as routingFlows checks.
QStringList SelfTest::routingRoutes() const
{
    return {
        route(QStringLiteral("routingOwner"), {testOwner()}),
        route(QStringLiteral("routingOwner"), {TestSubscription}),
        route(QStringLiteral("routingProfile"), {QStringLiteral("lib"), testOwner(), TestProfile}),
        route(QStringLiteral("routingRules"), {QStringLiteral("lib"), testOwner(), TestProfile}),
        route(QStringLiteral("routingList"), {QStringLiteral("lib"), testOwner(), TestProfile, QStringLiteral("proxy")}),
        route(QStringLiteral("routingTags"),
              {QStringLiteral("lib"), testOwner(), TestProfile, QStringLiteral("proxy"), QStringLiteral("geosite")}),
    };
}

// One long scenario whose later steps build on earlier ones: the profile created first is
// exported, imported into the subscription, replaced, copied and edited. A missing picker or name
// dialog ends it, since the following steps would have nothing to work on; other failures are
// reported and the flow goes on.
void SelfTest::routingFlows(const QString &route)
{
    if (route != QLatin1String("routing"))
        return;
    // The controller is reached only once the library has answered: a window
    // without routing pages stops the flow before that.
    const auto manager = [this] { return m_app->routing(); };
    // Root for the searches by objectName on the pages. Dialogs are reached through popupContent
    // instead.
    QQuickItem *content = m_window ? m_window->contentItem() : nullptr;

    // These lambdas take over the names of the namespace functions and fill in the test object.
    // The qualified name inside is needed: the bare one would mean the lambda being declared.
    const auto popupOpen = [&](const QString &name) { return tavrine::popupOpen(*this, name); };
    const auto popupContent = [&](const QString &name) { return tavrine::popupContent(*this, name); };
    // The first shown item of the type whose property holds the text.
    const auto firstWith = [&](const QString &type, const char *property, const QString &text) -> QQuickItem * {
        for (QQuickItem *item : find(type)) {
            if (item->property(property).toString() == text)
                return item;
        }
        return nullptr;
    };
    const auto profileRow = [&](const QString &title) {
        return firstWith(QStringLiteral("RoutingProfileRow"), "title", title);
    };
    // Other popups may be open beside the menu, so the first one that holds entries is taken. The
    // list is empty when there is none, and callers must test that before using first().
    const auto menuEntries = [&] {
        for (const QPointer<QQuickItem> &popup : openPopups()) {
            if (!popup)
                continue;
            const QList<QQuickItem *> entries = find(QStringLiteral("MenuEntry"), popup);
            if (!entries.isEmpty())
                return entries;
        }
        return QList<QQuickItem *>();
    };
    const auto tagRows = [&] { return itemsNamed(content, QStringLiteral("tagRow"), true); };
    // Ready means that the profile exists, isn't marked as not available and has no download
    // running. The entry is looked up again at each call, so no pointer into the store is kept
    // between polls.
    const auto geoReady = [&](const QString &ownerId, const QString &name) {
        RoutingManager *routing = manager();
        const RoutingEntry *entry = routing->entry(ownerId, name);
        return entry && !entry->notAvailable && !routing->downloading(entry->profile.id);
    };
    // Gives up after 3 seconds. Just the call after the first creation turns a timeout into a
    // failure; the other four use it as a pause that lets the geo files arrive before the next
    // step.
    const auto waitGeo = [&](const QString &ownerId, const QString &name) {
        return waitFor([&] { return geoReady(ownerId, name); }, 3000);
    };
    const auto currentRoute = [&] { return m_window ? m_window->property("settingsRoute").toString() : QString(); };
    const auto firstField = [&](QQuickItem *root) { return tavrine::firstField(*this, root); };
    const auto ok = [&](const QString &detail) { pass(Area, detail); };
    const auto bad = [&](const QString &detail) { fail(Area, detail); };

    // Creating a profile from the library.
    go(QStringLiteral("settings"), QStringLiteral("routing"));
    steady();
    const QList<QQuickItem *> iconButtons = find(QStringLiteral("IconButton"));
    // Both the button and the menu entry are taken by position, as the first ones. If either is
    // missing nothing is clicked, and the test for the owner picker below reports it.
    if (!iconButtons.isEmpty()) {
        click(iconButtons.first());
        steady();
        const QList<QQuickItem *> entries = menuEntries();
        if (!entries.isEmpty())
            click(entries.first());
        steady();
    }
    if (!popupOpen(QStringLiteral("routingOwnerPicker"))) {
        bad(QStringLiteral("«Добавить профиль маршрутизации» opens no owner picker"));
        return;
    }
    QList<QQuickItem *> owners = find(QStringLiteral("NavRow"), popupContent(QStringLiteral("routingOwnerPicker")));
    // The rows are used by index: the first is the server list, where the new profile is then
    // expected, and the second is the subscription, which the import step picks.
    if (owners.size() >= 2)
        ok(QStringLiteral("the owner picker lists the server list and the subscription"));
    else
        bad(QStringLiteral("the owner picker lists %1 owners").arg(owners.size()));
    if (!owners.isEmpty())
        click(owners.first());
    steady();
    if (!popupOpen(QStringLiteral("routingNameDialog"))) {
        bad(QStringLiteral("picking an owner opens no name dialog"));
        return;
    }
    typeInto(firstField(popupContent(QStringLiteral("routingNameDialog"))), TestProfile);
    click(buttonWithText(QStringLiteral("Создать")));
    steady();
    // The entry in the store and the move to the editor are both required. The route in the
    // failure line helps to tell which of the two was missing.
    if (manager()->entry(testOwner(), TestProfile) && currentRoute().startsWith(QLatin1String("routingProfile:")))
        ok(QStringLiteral("a profile is created and its editor opens"));
    else
        bad(QStringLiteral("creating a profile doesn't work (route %1)").arg(currentRoute()));
    if (waitGeo(testOwner(), TestProfile))
        ok(QStringLiteral("the new profile's geo files arrive"));
    else
        bad(QStringLiteral("the new profile's geo files don't arrive"));

    // Both steps depend on this exact point: the name is now taken in the server list, while the
    // subscription has no profile yet. The import below gives it one, after which the refusal that
    // routingWithoutProfilesStep expects no longer applies.
    takenNameStep();
    routingWithoutProfilesStep();

    // Import with an owner choice.
    m_app->copyText(m_app->exportRoutingProfile(testOwner(), TestProfile, true));
    // The empty owner id is what brings up the picker. The next import passes the subscription's
    // id and goes straight there.
    m_app->importRouting(m_app->clipboardText(), QString());
    steady();
    if (!popupOpen(QStringLiteral("routingOwnerPicker"))) {
        bad(QStringLiteral("an import opens no owner picker"));
        return;
    }
    owners = find(QStringLiteral("NavRow"), popupContent(QStringLiteral("routingOwnerPicker")));
    if (owners.size() >= 2)
        click(owners.at(1));
    steady();
    // The id consists of letters and a hyphen, which percent-encoding leaves alone, so it can be
    // looked for in the route as it is.
    if (manager()->entry(TestSubscription, TestProfile) && currentRoute().contains(TestSubscription))
        ok(QStringLiteral("an import goes into the chosen subscription and opens its editor"));
    else
        bad(QStringLiteral("the import didn't arrive"));
    waitGeo(TestSubscription, TestProfile);

    // Import of a taken name.
    m_app->importRouting(m_app->clipboardText(), TestSubscription);
    steady();
    // The text on the clipboard is still the one just imported, so the same import now meets its
    // own name. A missing question doesn't end the flow, for the profile is there either way.
    if (!popupOpen(QStringLiteral("routingReplaceDialog"))) {
        bad(QStringLiteral("importing a taken name doesn't ask to replace it"));
    } else {
        click(buttonWithText(QStringLiteral("Заменить")));
        steady();
        // Replacing keeps the same name under the same owner, so the entry's presence would prove
        // nothing; the message is what tells an update from no action.
        if (m_app->message().contains(QStringLiteral("обновлён")))
            ok(QStringLiteral("«Заменить» updates the profile"));
        else
            bad(QStringLiteral("replacing says: ") + m_app->message());
    }
    waitGeo(TestSubscription, TestProfile);

    // Copying from another owner.
    emit m_app->routingAsked(QStringLiteral("copy"), {{QStringLiteral("ownerId"), testOwner()}});
    steady();
    if (!popupOpen(QStringLiteral("routingCopyDialog"))) {
        bad(QStringLiteral("the copy dialog doesn't open"));
    } else {
        // The server list already has a TestProfile, and the source offered first is expected to
        // carry the same name, so the copy has to run into the replace question.
        const QList<QQuickItem *> sources =
            find(QStringLiteral("RadioRow"), popupContent(QStringLiteral("routingCopyDialog")));
        if (sources.isEmpty()) {
            bad(QStringLiteral("the copy dialog lists nothing"));
        } else {
            click(sources.first());
            steady();
            click(buttonWithText(QStringLiteral("OK")));
            steady();
            if (popupOpen(QStringLiteral("routingReplaceDialog")))
                ok(QStringLiteral("copying a taken name asks to replace it"));
            else
                bad(QStringLiteral("copying a taken name didn't ask"));
            QQuickItem *replace = popupContent(QStringLiteral("routingReplaceDialog"));
            // Cancelled, so the server list keeps its own profile. The button is looked up inside
            // this dialog because the copy dialog behind it may have one with the same caption.
            if (replace) {
                click(buttonWithText(QStringLiteral("Отмена"), replace));
                steady();
            }
        }
    }
    closePopups();

    // The library.
    go(QStringLiteral("settings"), QStringLiteral("routing"));
    // Two are expected by now: TestProfile in the server list and its import in the subscription.
    QList<QQuickItem *> rows = find(QStringLiteral("RoutingProfileRow"));
    if (rows.size() >= 2)
        ok(QStringLiteral("the library lists %1 profiles in their owners").arg(rows.size()));
    else
        bad(QStringLiteral("the library lists %1 profiles").arg(rows.size()));
    if (!rows.isEmpty()) {
        rightClick(rows.first());
        steady();
        const QList<QQuickItem *> entries = menuEntries();
        // Exactly one entry is required, so adding another to this menu means changing this check.
        if (entries.size() == 1 && entries.first()->property("text").toString() == QStringLiteral("Удалить"))
            ok(QStringLiteral("a right click offers «Удалить»"));
        else
            bad(QStringLiteral("the right-click menu has %1 entries").arg(entries.size()));
        closePopups();
        // The rows found before the menu opened may have been rebuilt, so they are searched for
        // again.
        rows = find(QStringLiteral("RoutingProfileRow"));
        if (!rows.isEmpty())
            click(rows.first());
        steady();
        if (currentRoute().startsWith(QLatin1String("routingProfile:lib/")))
            ok(QStringLiteral("a library row opens the editor"));
        else
            bad(QStringLiteral("a library row doesn't open the editor"));
    }

    // An owner's page.
    const QString second = QStringLiteral("SelfTest 2");
    // Made directly through the controller, as the dialogs have been tried above. The radio, the
    // editor and editorDeleteStep all use this profile, and the last of them removes it.
    m_app->createRoutingProfile(testOwner(), second);
    waitGeo(testOwner(), second);
    go(QStringLiteral("settings"), tavrine::route(QStringLiteral("routingOwner"), {testOwner()}));
    if (QQuickItem *row = profileRow(second)) {
        const QPointer<QQuickItem> guarded(row);
        // The radio has to be hit itself: a click on the row around it opens the editor, which is
        // tried separately below.
        click(row->findChild<QQuickItem *>(QStringLiteral("profileRadio")));
        steady();
        const RoutingOwner *owner = manager()->store.owner(testOwner());
        if (owner && owner->selected == second)
            ok(QStringLiteral("the radio selects a profile"));
        else
            bad(QStringLiteral("the radio doesn't select"));
        // Moves the selection back to TestProfile, so the profile opened and deleted next is not
        // the selected one.
        m_app->selectRoutingProfile(testOwner(), TestProfile);
        steady();
        // Looked up afresh, since changing the selection may have rebuilt the rows.
        click(profileRow(second));
        steady();
        if (currentRoute().startsWith(QLatin1String("routingProfile:owner/")))
            ok(QStringLiteral("a row on the owner's page opens the editor"));
        else
            bad(QStringLiteral("the owner's row doesn't open the editor"));
    } else {
        bad(QStringLiteral("the owner's page doesn't list the new profile"));
    }

    // The profile editor.
    go(QStringLiteral("settings"),
       tavrine::route(QStringLiteral("routingProfile"), {QStringLiteral("owner"), testOwner(), second}));
    // A mouse area of that name is tried first, then an item of whatever type. The second search
    // runs with visibleOnly off so that items no wider than 1 are found too, and tests visibility
    // itself.
    QQuickItem *geoUrl = firstWith(QStringLiteral("QQuickMouseArea"), "objectName", QStringLiteral("geoUrl"));
    if (!geoUrl) {
        const QList<QQuickItem *> named = itemsNamed(content, QStringLiteral("geoUrl"), false);
        for (QQuickItem *item : named) {
            if (item->isVisible()) {
                geoUrl = item;
                break;
            }
        }
    }
    if (!geoUrl) {
        bad(QStringLiteral("no geo URL to click"));
    } else {
        click(geoUrl);
        steady();
        QQuickItem *field = firstWith(QStringLiteral("InlineField"), "objectName", QStringLiteral("geoUrlField"));
        if (!field) {
            bad(QStringLiteral("clicking the geo URL doesn't open a field"));
        } else {
            // A bare host without scheme or path serves as the invalid URL.
            typeInto(field, BareGeoHost);
            // Reset between typing and Return, so the message compared below stems from the Return
            // key.
            m_app->consumeMessage();
            keyClick(Qt::Key_Return);
            steady();
            if (m_app->message() == QStringLiteral("Ссылка на geo ip неверная"))
                ok(QStringLiteral("an invalid geo URL is refused"));
            else
                bad(QStringLiteral("an invalid geo URL: ") + m_app->message());
            keyClick(Qt::Key_Escape);
        }
    }
    // Works on the page that is already open, so the editor of this profile must still be shown
    // here.
    editorDeleteStep(second);

    // Typed rules.
    go(QStringLiteral("settings"),
       tavrine::route(QStringLiteral("routingList"),
                      {QStringLiteral("lib"), testOwner(), TestProfile, QStringLiteral("direct")}));
    const QList<QQuickItem *> areas = itemsNamed(content, QStringLiteral("rulesArea"), false);
    if (areas.isEmpty()) {
        bad(QStringLiteral("no rules text"));
    } else {
        click(areas.first());
        // End and Return start a fresh line behind the one holding the cursor, so the typed rule
        // isn't joined to text already there.
        keyClick(Qt::Key_End);
        keyClick(Qt::Key_Return);
        typeKeys(RuleLine);
        // The page saves on a timer after the last key.
        waitFor([&] { return m_app->routingRules(testOwner(), TestProfile, QStringLiteral("direct")).contains(RuleLine); },
                AwaitMs);
        steady();
        // Read again after things have settled, so a rule that was saved and then lost still
        // fails.
        if (m_app->routingRules(testOwner(), TestProfile, QStringLiteral("direct")).contains(RuleLine))
            ok(QStringLiteral("typed rules are saved"));
        else
            bad(QStringLiteral("typed rules aren't saved"));
    }

    // Geo tags.
    go(QStringLiteral("settings"),
       tavrine::route(QStringLiteral("routingTags"), {QStringLiteral("lib"), testOwner(), TestProfile,
                                                      QStringLiteral("proxy"), QStringLiteral("geosite")}));
    QList<QQuickItem *> tags = tagRows();
    if (tags.isEmpty()) {
        bad(QStringLiteral("the tag picker lists no tags"));
    } else {
        // Both values are kept from before the click, so the check works from either starting
        // state. If the tag wasn't chosen, the first click must bring it into the rules and mark
        // the row, and the second must take it out of the rules.
        const QString tag = tags.first()->property("tag").toString();
        const bool chosen = tags.first()->property("chosen").toBool();
        // Case is folded on both sides, so a difference in case between the picker and the rule
        // text doesn't matter.
        const auto inRules = [&] {
            return m_app->routingRules(testOwner(), TestProfile, QStringLiteral("proxy")).toLower().contains(tag.toLower());
        };
        click(tags.first());
        steady();
        tags = tagRows();
        // The saved rules and the mark on the row must both have flipped; one without the other
        // fails.
        if (tags.isEmpty() || inRules() == chosen || tags.first()->property("chosen").toBool() == chosen)
            bad(QStringLiteral("a tag click doesn't toggle %1").arg(tag));
        else
            ok(QStringLiteral("a tag click adds %1 and marks it").arg(tag));
        if (!tags.isEmpty())
            click(tags.first());
        steady();
        if (inRules() == chosen)
            ok(QStringLiteral("a second click takes the tag out"));
        else
            bad(QStringLiteral("a second click doesn't take the tag out"));
        // The number to beat: the filtered list must be shorter but not empty. Of 40 tags, 3 left
        // passes, while 0 or 40 fails.
        const qsizetype before = tagRows().size();
        for (QQuickItem *field : find(QStringLiteral("InlineField"))) {
            if (field->objectName() == QLatin1String("tagSearch"))
                typeInto(field, QStringLiteral("tele"));
        }
        steady();
        const qsizetype after = tagRows().size();
        if (after >= 1 && after < before)
            ok(QStringLiteral("the search filters the tags (%1 of %2)").arg(after).arg(before));
        else
            bad(QStringLiteral("the search shows %1 of %2 tags").arg(after).arg(before));
    }

    // Leaves the settings for the server page, so the step after it has to open its own page
    // again.
    geoErrorStep();

    // Deleting from the right-click menu.
    const QString third = QStringLiteral("SelfTest 3");
    // A fresh profile is needed, because the second one was given up to the editor's delete row.
    m_app->createRoutingProfile(testOwner(), third);
    waitGeo(testOwner(), third);
    go(QStringLiteral("settings"), tavrine::route(QStringLiteral("routingOwner"), {testOwner()}));
    if (QQuickItem *row = profileRow(third)) {
        rightClick(row);
        steady();
        const QList<QQuickItem *> entries = menuEntries();
        if (!entries.isEmpty())
            click(entries.first());
        steady();
    }
    if (!manager()->entry(testOwner(), third))
        ok(QStringLiteral("«Удалить» in the right-click menu deletes"));
    else
        bad(QStringLiteral("«Удалить» in the right-click menu doesn't delete"));
    // Replaces the exported profile that the import steps left on the clipboard.
    m_app->copyText(QString());
}

// Tries to create TestProfile once more in the server list. The dialog must stay open with an
// error text and the number of profiles must not change, so the profile has to exist before this
// is called.
void SelfTest::takenNameStep()
{
    const QString nameDialog = QStringLiteral("routingNameDialog");
    // Counts just the entries of this name, so a duplicate shows as 1 turning into 2. An owner
    // that isn't found gives 0 through the empty list.
    const auto profiles = [&] {
        const RoutingOwner *owner = m_app->routing()->store.owner(testOwner());
        int count = 0;
        for (const RoutingEntry &entry : owner ? owner->profiles : QList<RoutingEntry>()) {
            if (entry.profile.name == TestProfile)
                ++count;
        }
        return count;
    };
    const int before = profiles();
    emit m_app->routingAsked(QStringLiteral("name"), {{QStringLiteral("ownerId"), testOwner()}});
    waitFor([&] { return popupOpen(*this, nameDialog); }, AwaitMs);
    steady();
    typeInto(firstField(*this, popupContent(*this, nameDialog)), TestProfile);
    // The dialog names what is wrong with the name, in its own text.
    QQuickItem *error = nullptr;
    // Besides answering the wait, this stores the label in error when it finds one with text. The
    // content is fetched at each poll, so a dialog that closes meanwhile yields false.
    const auto errorShown = [&] {
        QQuickItem *content = popupContent(*this, nameDialog);
        const QList<QQuickItem *> texts = content ? find(QStringLiteral("TText"), content) : QList<QQuickItem *>();
        for (QQuickItem *text : texts) {
            if (text->objectName() == QLatin1String("nameError") && !text->property("text").toString().isEmpty()) {
                error = text;
                return true;
            }
        }
        return false;
    };
    click(buttonWithText(QStringLiteral("Создать")));
    waitFor(errorShown, AwaitMs);
    steady();
    // The closed dialog is tested first because the error label lives inside it: its text is read
    // in the last branch, where the dialog is known to be open.
    if (!popupOpen(*this, nameDialog))
        fail(Area, QStringLiteral("a taken name closed the name dialog"));
    else if (profiles() != before)
        fail(Area, QStringLiteral("a taken name made a second profile"));
    else if (!error)
        fail(Area, QStringLiteral("a taken name says nothing in the name dialog"));
    else
        pass(Area, QStringLiteral("a taken name keeps the name dialog: ") + error->property("text").toString());
    closePopups();
}

// Clicks the enable switch while the subscription has no profiles. The refusal must show in three
// places: the owner in the store stays off, the switch is unchecked again and the message contains
// «нет профилей». It has to run before a profile is imported there.
void SelfTest::routingWithoutProfilesStep()
{
    go(QStringLiteral("settings"), tavrine::route(QStringLiteral("routingOwner"), {TestSubscription}));
    m_app->consumeMessage();
    const QString title = QStringLiteral("Включить маршрутизацию");
    QPointer<QQuickItem> row;
    for (QQuickItem *item : find(QStringLiteral("SwitchRow"))) {
        if (item->property("title").toString() == title) {
            row = item;
            break;
        }
    }
    if (!row) {
        fail(Area, QStringLiteral("no «Включить маршрутизацию» switch on the subscription's page"));
        return;
    }
    const auto enabled = [&] {
        const RoutingOwner *owner = m_app->routing()->store.owner(TestSubscription);
        return owner && owner->enabled;
    };
    click(row);
    // Ends on either outcome, so routing that wrongly turns on is seen without sitting out the
    // timeout.
    waitFor([&] { return !m_app->message().isEmpty() || enabled(); }, AwaitMs);
    steady();
    // The refusal names what is missing: the owner has no profiles.
    if (enabled() || (row && row->property("checked").toBool()))
        fail(Area, QStringLiteral("routing turned on without profiles"));
    else if (!row)
        fail(Area, QStringLiteral("the routing switch vanished when clicked"));
    else if (!m_app->message().contains(QStringLiteral("нет профилей")))
        fail(Area, QStringLiteral("routing without profiles says: ") + m_app->message());
    else
        pass(Area, QStringLiteral("routing without profiles snaps back with a message"));
}

// Expects the editor of the named profile, under the server list, to be the open page, and doesn't
// navigate there itself.
void SelfTest::editorDeleteStep(const QString &name)
{
    QQuickItem *found = nullptr;
    for (QQuickItem *item : find(QStringLiteral("SettingRow"))) {
        if (item->property("title").toString() == QStringLiteral("Удалить конфигурацию")) {
            found = item;
            break;
        }
    }
    // Compared with the route after the click, so a deletion that stays on the editor fails with a
    // line of its own. The page must change to one starting with "routingOwner:".
    const QString shown = m_window ? m_window->property("settingsRoute").toString() : QString();
    if (found) {
        m_app->consumeMessage();
        click(found);
        // Waits for the store alone; the steady() after it gives the page time to move before the
        // route is read.
        waitFor([&] { return !m_app->routing()->entry(testOwner(), name); }, AwaitMs);
        steady();
    }
    const QString now = m_window ? m_window->property("settingsRoute").toString() : QString();
    if (!found)
        fail(Area, QStringLiteral("no «Удалить конфигурацию» row"));
    else if (m_app->routing()->entry(testOwner(), name))
        fail(Area, QStringLiteral("«Удалить конфигурацию» doesn't delete"));
    else if (now == shown || !now.startsWith(QLatin1String("routingOwner:")))
        fail(Area, QStringLiteral("«Удалить конфигурацию» deletes but stays (route %1)").arg(now));
    else
        pass(Area, QStringLiteral("«Удалить конфигурацию» deletes and goes back"));
}

// Raises the dialog twice: once to see it open, then again to press «Запустить». It ends with the
// connection taken down and its error cleared, whatever the result.
void SelfTest::geoErrorStep()
{
    const QString geoDialog = QStringLiteral("routingGeoDialog");
    // Asked for from the server page, which shows that the dialog opens outside the routing pages
    // too.
    go(QStringLiteral("servers"), QStringLiteral("main"));
    emit m_app->routingAsked(QStringLiteral("geoError"),
                             {{QStringLiteral("text"), QStringLiteral("В geosite нет раздела для правила TYPO")}});
    waitFor([&] { return popupOpen(*this, geoDialog); }, AwaitMs);
    steady();
    if (!popupOpen(*this, geoDialog)) {
        fail(Area, QStringLiteral("the geo error dialog doesn't open"));
        return;
    }
    pass(Area, QStringLiteral("the geo error dialog opens"));
    closePopups();
    ConnectionManager *connection = m_app->connection();
    emit m_app->routingAsked(QStringLiteral("geoError"),
                             {{QStringLiteral("text"), QStringLiteral("failed to load geosite.dat")}});
    waitFor([&] { return popupOpen(*this, geoDialog); }, AwaitMs);
    steady();
    // The failure line quotes the message or, failing that, the connection's error, so leftovers
    // of both are cleared before the click.
    m_app->consumeMessage();
    connection->clearError();
    // Only a start without routing answers, whether it connects or not: a
    // plain connection's error is no answer to this button.
    bool withoutRouting = false;
    // Hooked up before the click, so a signal sent while the click is being handled isn't missed.
    const QMetaObject::Connection started = connect(connection, &ConnectionManager::connectedWithoutRouting, this,
                                                    [&withoutRouting] { withoutRouting = true; });
    click(buttonWithText(QStringLiteral("Запустить")));
    const bool answered = waitFor([&] { return withoutRouting; }, AwaitMs);
    // Must go before this method returns, as the lambda writes to a local variable and the
    // connection object lives on.
    disconnect(started);
    steady();
    // The signal isn't enough by itself: the dialog has to be closed as well.
    if (!answered || popupOpen(*this, geoDialog)) {
        const QString said = m_app->message().isEmpty() ? connection->error() : m_app->message();
        fail(Area, QStringLiteral("«Запустить» says: ") + said);
    } else {
        pass(Area, QStringLiteral("«Запустить» connects without the profile: ") + m_app->message());
    }
    // The start may have left a connection up. Waiting for Disconnected keeps the next step from
    // running while it is still being taken down.
    connection->disconnectNow();
    connection->clearError();
    waitFor([&] { return connection->state() == ConnectionManager::Disconnected; }, AwaitMs);
    steady();
}

} // namespace tavrine
