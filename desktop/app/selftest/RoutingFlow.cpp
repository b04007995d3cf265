/*
 * Drives the routing pages through clicks, typed keys and some direct controller calls, and checks
 * the outcome in the routing store, the shown route, the open popups or the controller's message.
 * The steps share their data and run in a fixed order: the first makes a profile under the test
 * owner, the import puts a copy into the subscription and leaves the exported text on the
 * clipboard, and later steps build on both. The steps that delete work on further profiles with
 * names of their own. Only the first step and the import can end the flow early; the others report
 * and go on.
 */
#include "selftest/RoutingFlow.h"

#include "AppController.h"
#include "connection/ConnectionManager.h"
#include "routing/RoutingStore.h"
#include "routingmanager/RoutingManager.h"
#include "selftest/Harness.h"
#include "selftest/Items.h"
#include "selftest/SettingsRoute.h"

#include <QQuickItem>
#include <QVariantMap>

namespace tavrine {

namespace {

// Read on first use: a namespace-scope copy could run before the routing
// store's own constant is initialised and would copy an empty string.
const QString &testOwner()
{
    static const QString owner = RoutingStore::ServerList;
    return owner;
}
// The subscription the scratch data seeds.
const QString TestSubscription = QStringLiteral("ui-subscription");
// The profile made in createStep under this name is the one that is exported, imported again and
// given rules and tags later, so no step may delete it.
const QString TestProfile = QStringLiteral("SelfTest");
const QString Area = QStringLiteral("Маршрутизация");

// Both under the reserved example domain, so nothing real is ever named.
const QString BareGeoHost = QStringLiteral("geo.example.com");
// Typed into the direct list as keys and then looked for as a substring of the stored rules.
const QString RuleLine = QStringLiteral("domain:selftest.example.com");

// Collects by object name over the whole tree under the root. With visibleOnly an item must be
// visible and wider than 1, which leaves collapsed ones out; without it hidden items are returned
// as well.
QList<QQuickItem *> itemsNamed(QQuickItem *root, const QString &name, bool visibleOnly)
{
    QList<QQuickItem *> found;
    eachItem(root, [&](QQuickItem *item) {
        if (item->objectName() == name && (!visibleOnly || (item->isVisible() && item->width() > 1)))
            found.append(item);
    });
    return found;
}

// A QML popup reports "opened" only when its enter transition is over, so the steps settle or wait
// before they ask. A popup that isn't found reads as closed.
bool popupOpen(const Harness &harness, const QString &name)
{
    const QObject *popup = harness.popupNamed(name);
    return popup && popup->property("opened").toBool();
}

// A QML popup is no item itself, so its contentItem is the root to search for fields and rows. The
// result is null when there is no such popup. Whether the popup is open isn't looked at;
// popupOpen() answers that.
QQuickItem *popupContent(const Harness &harness, const QString &name)
{
    const QObject *popup = harness.popupNamed(name);
    return popup ? qobject_cast<QQuickItem *>(popup->property("contentItem").value<QObject *>()) : nullptr;
}

// A null root gives null, so a missing dialog simply yields no field.
QQuickItem *firstField(const Harness &harness, QQuickItem *root)
{
    if (!root)
        return nullptr;
    const QList<QQuickItem *> fields = harness.find(QStringLiteral("InlineField"), root);
    return fields.isEmpty() ? nullptr : fields.first();
}

QQuickItem *windowContent(const Harness &harness)
{
    return harness.window() ? harness.window()->contentItem() : nullptr;
}

// The first shown item of the type whose property holds the text.
QQuickItem *firstWith(const Harness &harness, const QString &type, const char *property, const QString &text)
{
    for (QQuickItem *item : harness.find(type)) {
        if (item->property(property).toString() == text)
            return item;
    }
    return nullptr;
}

// Compares the title alone, and one name can exist under two owners. The steps that use this go to
// a single owner's page first, where the title is enough.
QQuickItem *profileRow(const Harness &harness, const QString &title)
{
    return firstWith(harness, QStringLiteral("RoutingProfileRow"), "title", title);
}

// The entries of the first open popup that holds any.
QList<QQuickItem *> anyMenuEntries(const Harness &harness)
{
    // The popup pointers are guarded and may have become null. Popups without menu entries, such
    // as a dialog below the menu, are passed over.
    for (const QPointer<QQuickItem> &popup : harness.openPopups()) {
        if (!popup)
            continue;
        const QList<QQuickItem *> entries = harness.find(QStringLiteral("MenuEntry"), popup);
        if (!entries.isEmpty())
            return entries;
    }
    return QList<QQuickItem *>();
}

// Counts only rows that are visible and have some width, so the search check in tagsStep compares
// what the filter leaves on screen.
QList<QQuickItem *> tagRows(const Harness &harness)
{
    return itemsNamed(windowContent(harness), QStringLiteral("tagRow"), true);
}

} // namespace

// The routing pages filled in with this flow's own data: both owners, then the profile, its rules,
// its proxy list and that list's geosite tags. The first argument "lib" stands for a page reached
// from the library; an editor opened from an owner's page has "owner" there.
QStringList RoutingFlow::routes()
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

// The order matters. takenNameStep needs the profile from createStep. routingWithoutProfilesStep
// needs a subscription that is still empty, so it comes before importStep fills it. replaceStep
// imports the clipboard text that importStep left. editorStep and editorDeleteStep work on the
// profile made in ownerPageStep, and the second of them starts on the page the first leaves open.
void RoutingFlow::run()
{
    // The controller is reached only once the library has answered: a window
    // without routing pages stops the flow before that.
    if (!createStep())
        return;
    takenNameStep();
    routingWithoutProfilesStep();
    if (!importStep())
        return;
    replaceStep();
    copyStep();
    libraryStep();
    // This profile lives through three steps: made for the owner's page, opened in the editor and
    // deleted from there. The main profile stays for the rules and tags.
    const QString second = QStringLiteral("SelfTest 2");
    ownerPageStep(second);
    editorStep(second);
    editorDeleteStep(second);
    rulesStep();
    tagsStep();
    geoErrorStep();
    menuDeleteStep();
    // The exported profile was kept on the clipboard for the imports; it is cleared once they are
    // done.
    m_app->copyText(QString());
}

// Waits up to 3000 ms until the profile exists, isn't marked as not available and has no download
// running. The entry is fetched anew at each check, so a profile that appears or is replaced in
// the meantime is seen as it is then. The result is false on a timeout; createStep reports that,
// while the other callers just give the download time to end.
bool RoutingFlow::waitGeo(const QString &ownerId, const QString &name)
{
    const auto ready = [&] {
        RoutingManager *routing = m_app->routing();
        const RoutingEntry *entry = routing->entry(ownerId, name);
        return entry && !entry->notAvailable && !routing->downloading(entry->profile.id);
    };
    return m_harness.waitFor(ready, 3000);
}

// Takes the long way by hand: add button, menu entry, owner, name. The result is false when the
// owner picker or the name dialog doesn't open, and the flow stops there. A profile that isn't
// created or geo files that don't arrive are reported, but the result is still true.
bool RoutingFlow::createStep()
{
    m_harness.go(QStringLiteral("settings"), QStringLiteral("routing"));
    m_harness.steady();
    // The first icon button on the page is taken for the add button, and the first entry of its
    // menu for the one that opens the owner picker.
    const QList<QQuickItem *> iconButtons = m_harness.find(QStringLiteral("IconButton"));
    if (!iconButtons.isEmpty()) {
        m_harness.click(iconButtons.first());
        m_harness.steady();
        const QList<QQuickItem *> entries = anyMenuEntries(m_harness);
        if (!entries.isEmpty())
            m_harness.click(entries.first());
        m_harness.steady();
    }
    if (!popupOpen(m_harness, QStringLiteral("routingOwnerPicker"))) {
        m_harness.fail(Area, QStringLiteral("«Добавить профиль маршрутизации» opens no owner picker"));
        return false;
    }
    // The picker's order matters: the first row has to be the server list, since the new profile
    // is looked up under the test owner below. importStep takes the second row, the subscription.
    const QList<QQuickItem *> owners =
        m_harness.find(QStringLiteral("NavRow"), popupContent(m_harness, QStringLiteral("routingOwnerPicker")));
    if (owners.size() >= 2)
        m_harness.pass(Area, QStringLiteral("the owner picker lists the server list and the subscription"));
    else
        m_harness.fail(Area, QStringLiteral("the owner picker lists %1 owners").arg(owners.size()));
    if (!owners.isEmpty())
        m_harness.click(owners.first());
    m_harness.steady();
    if (!popupOpen(m_harness, QStringLiteral("routingNameDialog"))) {
        m_harness.fail(Area, QStringLiteral("picking an owner opens no name dialog"));
        return false;
    }
    m_harness.typeInto(firstField(m_harness, popupContent(m_harness, QStringLiteral("routingNameDialog"))),
                       TestProfile);
    m_harness.click(m_harness.buttonWithText(QStringLiteral("Создать")));
    m_harness.steady();
    // Both halves are needed: the store must hold the profile under the test owner, and the window
    // must have moved on to an editor.
    if (m_app->routing()->entry(testOwner(), TestProfile)
        && m_harness.shownRoute().startsWith(QLatin1String("routingProfile:")))
        m_harness.pass(Area, QStringLiteral("a profile is created and its editor opens"));
    else
        m_harness.fail(Area,
                       QStringLiteral("creating a profile doesn't work (route %1)").arg(m_harness.shownRoute()));
    if (waitGeo(testOwner(), TestProfile))
        m_harness.pass(Area, QStringLiteral("the new profile's geo files arrive"));
    else
        m_harness.fail(Area, QStringLiteral("the new profile's geo files don't arrive"));
    return true;
}

// The result is false only when the owner picker doesn't open. A profile that doesn't arrive is
// reported and the flow goes on.
bool RoutingFlow::importStep()
{
    // replaceStep reads this text from the clipboard again, so nothing in between may copy
    // anything else.
    m_app->copyText(m_app->exportRoutingProfile(testOwner(), TestProfile, true));
    // No owner is given here, so the picker has to open; replaceStep names the subscription
    // itself.
    m_app->importRouting(m_app->clipboardText(), QString());
    m_harness.steady();
    if (!popupOpen(m_harness, QStringLiteral("routingOwnerPicker"))) {
        m_harness.fail(Area, QStringLiteral("an import opens no owner picker"));
        return false;
    }
    const QList<QQuickItem *> owners =
        m_harness.find(QStringLiteral("NavRow"), popupContent(m_harness, QStringLiteral("routingOwnerPicker")));
    // Index 1 is the subscription. The server list at index 0 already has a profile of this name.
    if (owners.size() >= 2)
        m_harness.click(owners.at(1));
    m_harness.steady();
    if (m_app->routing()->entry(TestSubscription, TestProfile) && m_harness.shownRoute().contains(TestSubscription))
        m_harness.pass(Area, QStringLiteral("an import goes into the chosen subscription and opens its editor"));
    else
        m_harness.fail(Area, QStringLiteral("the import didn't arrive"));
    // The result isn't judged; the wait gives the download time to end before replaceStep imports
    // over the same profile.
    waitGeo(TestSubscription, TestProfile);
    return true;
}

// The subscription already has this profile from importStep, so importing the same text must ask
// first. Whether the replacement worked is read from the controller's message, which has to
// contain the Russian word for "updated".
void RoutingFlow::replaceStep()
{
    m_app->importRouting(m_app->clipboardText(), TestSubscription);
    m_harness.steady();
    if (!popupOpen(m_harness, QStringLiteral("routingReplaceDialog"))) {
        m_harness.fail(Area, QStringLiteral("importing a taken name doesn't ask to replace it"));
    } else {
        m_harness.click(m_harness.buttonWithText(QStringLiteral("Заменить")));
        m_harness.steady();
        if (m_app->message().contains(QStringLiteral("обновлён")))
            m_harness.pass(Area, QStringLiteral("«Заменить» updates the profile"));
        else
            m_harness.fail(Area, QStringLiteral("replacing says: ") + m_app->message());
    }
    waitGeo(TestSubscription, TestProfile);
}

void RoutingFlow::copyStep()
{
    // The signal is emitted by hand, with the owner to copy into as its argument, so the dialog
    // can be tested without finding the menu that leads to it.
    emit m_app->routingAsked(QStringLiteral("copy"), {{QStringLiteral("ownerId"), testOwner()}});
    m_harness.steady();
    if (!popupOpen(m_harness, QStringLiteral("routingCopyDialog"))) {
        m_harness.fail(Area, QStringLiteral("the copy dialog doesn't open"));
    } else {
        // The first source is expected to carry a name the test owner has too, as the imported
        // copy does; that is why OK must lead to the question about replacing.
        const QList<QQuickItem *> sources =
            m_harness.find(QStringLiteral("RadioRow"), popupContent(m_harness, QStringLiteral("routingCopyDialog")));
        if (sources.isEmpty()) {
            m_harness.fail(Area, QStringLiteral("the copy dialog lists nothing"));
        } else {
            m_harness.click(sources.first());
            m_harness.steady();
            m_harness.click(m_harness.buttonWithText(QStringLiteral("OK")));
            m_harness.steady();
            if (popupOpen(m_harness, QStringLiteral("routingReplaceDialog")))
                m_harness.pass(Area, QStringLiteral("copying a taken name asks to replace it"));
            else
                m_harness.fail(Area, QStringLiteral("copying a taken name didn't ask"));
            QQuickItem *replace = popupContent(m_harness, QStringLiteral("routingReplaceDialog"));
            if (replace) {
                // The button is searched for inside the replace dialog, so one with the same text
                // elsewhere can't be hit. Only the question is tested here, and it is declined.
                m_harness.click(m_harness.buttonWithText(QStringLiteral("Отмена"), replace));
                m_harness.steady();
            }
        }
    }
    // Closes what is still open on any path through the step, such as the copy dialog when it
    // listed nothing, before libraryStep goes to another page.
    m_harness.closePopups();
}

void RoutingFlow::libraryStep()
{
    m_harness.go(QStringLiteral("settings"), QStringLiteral("routing"));
    QList<QQuickItem *> rows = m_harness.find(QStringLiteral("RoutingProfileRow"));
    // Two are expected at least: the profile under the server list and its imported copy under the
    // subscription.
    if (rows.size() >= 2)
        m_harness.pass(Area, QStringLiteral("the library lists %1 profiles in their owners").arg(rows.size()));
    else
        m_harness.fail(Area, QStringLiteral("the library lists %1 profiles").arg(rows.size()));
    if (!rows.isEmpty()) {
        m_harness.rightClick(rows.first());
        m_harness.steady();
        const QList<QQuickItem *> entries = anyMenuEntries(m_harness);
        if (entries.size() == 1 && entries.first()->property("text").toString() == QStringLiteral("Удалить"))
            m_harness.pass(Area, QStringLiteral("a right click offers «Удалить»"));
        else
            m_harness.fail(Area, QStringLiteral("the right-click menu has %1 entries").arg(entries.size()));
        m_harness.closePopups();
        // The rows are searched for again, because the plain pointers from before the menu may no
        // longer be valid.
        rows = m_harness.find(QStringLiteral("RoutingProfileRow"));
        if (!rows.isEmpty())
            m_harness.click(rows.first());
        m_harness.steady();
        // The "lib/" in the route shows that the editor was opened from the library; ownerPageStep
        // expects "owner/" there.
        if (m_harness.shownRoute().startsWith(QLatin1String("routingProfile:lib/")))
            m_harness.pass(Area, QStringLiteral("a library row opens the editor"));
        else
            m_harness.fail(Area, QStringLiteral("a library row doesn't open the editor"));
    }
}

void RoutingFlow::ownerPageStep(const QString &name)
{
    // Made through the controller, since createStep has already gone through the dialogs.
    m_app->createRoutingProfile(testOwner(), name);
    waitGeo(testOwner(), name);
    m_harness.go(QStringLiteral("settings"), tavrine::route(QStringLiteral("routingOwner"), {testOwner()}));
    if (QQuickItem *row = profileRow(m_harness, name)) {
        const QPointer<QQuickItem> guarded(row);
        // The radio and its row do different things: the radio selects the profile and leaves the
        // page open, a click on the row opens the editor. So the radio is looked up inside the row
        // and clicked by itself.
        m_harness.click(row->findChild<QQuickItem *>(QStringLiteral("profileRadio")));
        m_harness.steady();
        const RoutingOwner *owner = m_app->routing()->store.owner(testOwner());
        if (owner && owner->selected == name)
            m_harness.pass(Area, QStringLiteral("the radio selects a profile"));
        else
            m_harness.fail(Area, QStringLiteral("the radio doesn't select"));
        // The selection goes back to the main profile, so that editorDeleteStep later deletes one
        // that isn't selected.
        m_app->selectRoutingProfile(testOwner(), TestProfile);
        m_harness.steady();
        // Looked up again, as the rows may have been rebuilt when the selection changed.
        m_harness.click(profileRow(m_harness, name));
        m_harness.steady();
        if (m_harness.shownRoute().startsWith(QLatin1String("routingProfile:owner/")))
            m_harness.pass(Area, QStringLiteral("a row on the owner's page opens the editor"));
        else
            m_harness.fail(Area, QStringLiteral("the owner's row doesn't open the editor"));
    } else {
        m_harness.fail(Area, QStringLiteral("the owner's page doesn't list the new profile"));
    }
}

void RoutingFlow::editorStep(const QString &name)
{
    m_harness.go(QStringLiteral("settings"),
                 tavrine::route(QStringLiteral("routingProfile"), {QStringLiteral("owner"), testOwner(), name}));
    // First a search by type among the shown items. If that finds nothing, the whole tree is
    // searched by object name, whatever the type, and the first visible match is taken.
    QQuickItem *geoUrl =
        firstWith(m_harness, QStringLiteral("QQuickMouseArea"), "objectName", QStringLiteral("geoUrl"));
    if (!geoUrl) {
        const QList<QQuickItem *> named = itemsNamed(windowContent(m_harness), QStringLiteral("geoUrl"), false);
        for (QQuickItem *item : named) {
            if (item->isVisible()) {
                geoUrl = item;
                break;
            }
        }
    }
    if (!geoUrl) {
        m_harness.fail(Area, QStringLiteral("no geo URL to click"));
    } else {
        m_harness.click(geoUrl);
        m_harness.steady();
        QQuickItem *field =
            firstWith(m_harness, QStringLiteral("InlineField"), "objectName", QStringLiteral("geoUrlField"));
        if (!field) {
            m_harness.fail(Area, QStringLiteral("clicking the geo URL doesn't open a field"));
        } else {
            m_harness.typeInto(field, BareGeoHost);
            // An older message is consumed first, so that the text compared below comes from this
            // attempt. The typed host has neither a scheme nor a path, and the editor has to
            // refuse it when Return is pressed.
            m_app->consumeMessage();
            m_harness.keyClick(Qt::Key_Return);
            m_harness.steady();
            if (m_app->message() == QStringLiteral("Ссылка на geo ip неверная"))
                m_harness.pass(Area, QStringLiteral("an invalid geo URL is refused"));
            else
                m_harness.fail(Area, QStringLiteral("an invalid geo URL: ") + m_app->message());
            // Ends the edit. The editor page itself must stay open, because editorDeleteStep
            // starts on it.
            m_harness.keyClick(Qt::Key_Escape);
        }
    }
}

void RoutingFlow::rulesStep()
{
    // Uses the direct list; tagsStep works on the proxy list, so the two don't disturb each other.
    m_harness.go(QStringLiteral("settings"),
                 tavrine::route(QStringLiteral("routingList"),
                                {QStringLiteral("lib"), testOwner(), TestProfile, QStringLiteral("direct")}));
    const QList<QQuickItem *> areas = itemsNamed(windowContent(m_harness), QStringLiteral("rulesArea"), false);
    if (areas.isEmpty()) {
        m_harness.fail(Area, QStringLiteral("no rules text"));
    } else {
        // The click gives the text the focus, End goes to the end of the line and Return starts a
        // new one, so the rule doesn't run into text that is already there.
        m_harness.click(areas.first());
        m_harness.keyClick(Qt::Key_End);
        m_harness.keyClick(Qt::Key_Return);
        m_harness.typeKeys(RuleLine);
        // The page saves on a timer after the last key.
        const auto saved = [&] {
            return m_app->routingRules(testOwner(), TestProfile, QStringLiteral("direct")).contains(RuleLine);
        };
        // The wait ends as soon as the stored rules contain the line. Its result is dropped and
        // the store asked again after steady(), so a rule that was saved and then lost counts as a
        // failure.
        m_harness.waitFor(saved, Harness::AwaitMs);
        m_harness.steady();
        if (saved())
            m_harness.pass(Area, QStringLiteral("typed rules are saved"));
        else
            m_harness.fail(Area, QStringLiteral("typed rules aren't saved"));
    }
}

void RoutingFlow::tagsStep()
{
    m_harness.go(QStringLiteral("settings"),
                 tavrine::route(QStringLiteral("routingTags"), {QStringLiteral("lib"), testOwner(), TestProfile,
                                                                QStringLiteral("proxy"), QStringLiteral("geosite")}));
    QList<QQuickItem *> tags = tagRows(m_harness);
    if (tags.isEmpty()) {
        m_harness.fail(Area, QStringLiteral("the tag picker lists no tags"));
    } else {
        const QString tag = tags.first()->property("tag").toString();
        // The state before the first click. The checks compare with it and not with a fixed value,
        // so they hold whether the tag starts out chosen or not.
        const bool chosen = tags.first()->property("chosen").toBool();
        // Looks in the stored rules, not on the page, and ignores case on both sides, so a
        // different spelling of the tag still matches.
        const auto inRules = [&] {
            const QString rules = m_app->routingRules(testOwner(), TestProfile, QStringLiteral("proxy"));
            return rules.toLower().contains(tag.toLower());
        };
        m_harness.click(tags.first());
        m_harness.steady();
        tags = tagRows(m_harness);
        // Store and row must both have flipped. If the tag wasn't chosen before, inRules() and the
        // row's "chosen" must now be true; one of them still false is a failure.
        if (tags.isEmpty() || inRules() == chosen || tags.first()->property("chosen").toBool() == chosen)
            m_harness.fail(Area, QStringLiteral("a tag click doesn't toggle %1").arg(tag));
        else
            m_harness.pass(Area, QStringLiteral("a tag click adds %1 and marks it").arg(tag));
        // The second click undoes the first, so the proxy list should end as it began.
        if (!tags.isEmpty())
            m_harness.click(tags.first());
        m_harness.steady();
        if (inRules() == chosen)
            m_harness.pass(Area, QStringLiteral("a second click takes the tag out"));
        else
            m_harness.fail(Area, QStringLiteral("a second click doesn't take the tag out"));
        const qsizetype before = tagRows(m_harness).size();
        for (QQuickItem *field : m_harness.find(QStringLiteral("InlineField"))) {
            if (field->objectName() == QLatin1String("tagSearch"))
                m_harness.typeInto(field, QStringLiteral("tele"));
        }
        m_harness.steady();
        // The search must leave something and also take something away: of 40 tags, 3 left pass,
        // while 0 or 40 fail.
        const qsizetype after = tagRows(m_harness).size();
        if (after >= 1 && after < before)
            m_harness.pass(Area, QStringLiteral("the search filters the tags (%1 of %2)").arg(after).arg(before));
        else
            m_harness.fail(Area, QStringLiteral("the search shows %1 of %2 tags").arg(after).arg(before));
    }
}

void RoutingFlow::menuDeleteStep()
{
    // A profile of its own, so that deleting it takes no data from another step.
    const QString third = QStringLiteral("SelfTest 3");
    m_app->createRoutingProfile(testOwner(), third);
    waitGeo(testOwner(), third);
    m_harness.go(QStringLiteral("settings"), tavrine::route(QStringLiteral("routingOwner"), {testOwner()}));
    if (QQuickItem *row = profileRow(m_harness, third)) {
        m_harness.rightClick(row);
        m_harness.steady();
        const QList<QQuickItem *> entries = anyMenuEntries(m_harness);
        // The first entry is taken to be «Удалить», the one entry that libraryStep expects in a
        // row's right-click menu.
        if (!entries.isEmpty())
            m_harness.click(entries.first());
        m_harness.steady();
    }
    if (!m_app->routing()->entry(testOwner(), third))
        m_harness.pass(Area, QStringLiteral("«Удалить» in the right-click menu deletes"));
    else
        m_harness.fail(Area, QStringLiteral("«Удалить» in the right-click menu doesn't delete"));
}

// Asks for a new profile under the name createStep has used. Three things must hold afterwards:
// the dialog is still open, the number of profiles with that name is unchanged, and the dialog
// shows an error text.
void RoutingFlow::takenNameStep()
{
    const QString nameDialog = QStringLiteral("routingNameDialog");
    // Counts by name, because entry() returns a single profile and so can't show that there are
    // two. An owner that isn't found counts as having none.
    const auto profiles = [&] {
        const RoutingOwner *owner = m_app->routing()->store.owner(testOwner());
        int count = 0;
        for (const RoutingEntry &entry : owner ? owner->profiles : QList<RoutingEntry>()) {
            if (entry.profile.name == TestProfile)
                ++count;
        }
        return count;
    };
    // This is 1 when createStep has worked; a duplicate would make it 2.
    const int before = profiles();
    emit m_app->routingAsked(QStringLiteral("name"), {{QStringLiteral("ownerId"), testOwner()}});
    m_harness.waitFor([&] { return popupOpen(m_harness, nameDialog); }, Harness::AwaitMs);
    m_harness.steady();
    m_harness.typeInto(firstField(m_harness, popupContent(m_harness, nameDialog)), TestProfile);
    // The dialog names what is wrong with the name, in its own text.
    QQuickItem *error = nullptr;
    // Besides its answer, this leaves the item it found in "error", which the verdict and the pass
    // message use after the wait. The text must not be empty, because the label may exist before
    // there is anything to say.
    const auto errorShown = [&] {
        QQuickItem *content = popupContent(m_harness, nameDialog);
        const QList<QQuickItem *> texts =
            content ? m_harness.find(QStringLiteral("TText"), content) : QList<QQuickItem *>();
        for (QQuickItem *text : texts) {
            if (text->objectName() == QLatin1String("nameError") && !text->property("text").toString().isEmpty()) {
                error = text;
                return true;
            }
        }
        return false;
    };
    m_harness.click(m_harness.buttonWithText(QStringLiteral("Создать")));
    m_harness.waitFor(errorShown, Harness::AwaitMs);
    m_harness.steady();
    // The first test that applies gives the message, so a closed dialog is reported as such and
    // not as a missing error text.
    if (!popupOpen(m_harness, nameDialog))
        m_harness.fail(Area, QStringLiteral("a taken name closed the name dialog"));
    else if (profiles() != before)
        m_harness.fail(Area, QStringLiteral("a taken name made a second profile"));
    else if (!error)
        m_harness.fail(Area, QStringLiteral("a taken name says nothing in the name dialog"));
    else
        m_harness.pass(Area,
                       QStringLiteral("a taken name keeps the name dialog: ") + error->property("text").toString());
    m_harness.closePopups();
}

void RoutingFlow::routingWithoutProfilesStep()
{
    m_harness.go(QStringLiteral("settings"), tavrine::route(QStringLiteral("routingOwner"), {TestSubscription}));
    // The wait below takes any message as the answer to the click, so an older one must be gone by
    // then.
    m_app->consumeMessage();
    const QString title = QStringLiteral("Включить маршрутизацию");
    // Guarded, because the page may replace the row while it handles the click. A row that is gone
    // is then reported and not read.
    QPointer<QQuickItem> row;
    for (QQuickItem *item : m_harness.find(QStringLiteral("SwitchRow"))) {
        if (item->property("title").toString() == title) {
            row = item;
            break;
        }
    }
    if (!row) {
        m_harness.fail(Area, QStringLiteral("no «Включить маршрутизацию» switch on the subscription's page"));
        return;
    }
    // Asks the store, so the switch on screen and the stored state are checked separately. An
    // owner that isn't found counts as not enabled.
    const auto enabled = [&] {
        const RoutingOwner *owner = m_app->routing()->store.owner(TestSubscription);
        return owner && owner->enabled;
    };
    m_harness.click(row);
    // Ends on either outcome, a message or routing turned on, so a wrong result doesn't have to
    // wait for the timeout.
    m_harness.waitFor([&] { return !m_app->message().isEmpty() || enabled(); }, Harness::AwaitMs);
    m_harness.steady();
    // The refusal names what is missing: the owner has no profiles.
    if (enabled() || (row && row->property("checked").toBool()))
        m_harness.fail(Area, QStringLiteral("routing turned on without profiles"));
    else if (!row)
        m_harness.fail(Area, QStringLiteral("the routing switch vanished when clicked"));
    else if (!m_app->message().contains(QStringLiteral("нет профилей")))
        m_harness.fail(Area, QStringLiteral("routing without profiles says: ") + m_app->message());
    else
        m_harness.pass(Area, QStringLiteral("routing without profiles snaps back with a message"));
}

// Doesn't navigate by itself: it looks for the row on whatever page is open, which has to be the
// editor that editorStep opened for this same profile.
void RoutingFlow::editorDeleteStep(const QString &name)
{
    QQuickItem *found = nullptr;
    for (QQuickItem *item : m_harness.find(QStringLiteral("SettingRow"))) {
        if (item->property("title").toString() == QStringLiteral("Удалить конфигурацию")) {
            found = item;
            break;
        }
    }
    // Noted before the click, so that a route which hasn't changed shows that the editor stayed
    // open.
    const QString shown = m_harness.shownRoute();
    if (found) {
        m_app->consumeMessage();
        m_harness.click(found);
        // The wait is for the store to lose the profile; the route is read after steady(), when
        // the page has had time to change as well.
        m_harness.waitFor([&] { return !m_app->routing()->entry(testOwner(), name); }, Harness::AwaitMs);
        m_harness.steady();
    }
    const QString now = m_harness.shownRoute();
    // The row may be gone along with its page by now, so "found" is only tested for null here and
    // not read.
    if (!found)
        m_harness.fail(Area, QStringLiteral("no «Удалить конфигурацию» row"));
    else if (m_app->routing()->entry(testOwner(), name))
        m_harness.fail(Area, QStringLiteral("«Удалить конфигурацию» doesn't delete"));
    else if (now == shown || !now.startsWith(QLatin1String("routingOwner:")))
        m_harness.fail(Area, QStringLiteral("«Удалить конфигурацию» deletes but stays (route %1)").arg(now));
    else
        m_harness.pass(Area, QStringLiteral("«Удалить конфигурацию» deletes and goes back"));
}

// Opens the dialog twice. The first text, about a rule, is only used to see the dialog open; the
// second, about a file that doesn't load, is followed by a click on the start button. That click
// can start a connection, so the step ends by taking it down.
void RoutingFlow::geoErrorStep()
{
    const QString geoDialog = QStringLiteral("routingGeoDialog");
    // Starts from the servers section, so the dialog has to open without a routing page below it.
    m_harness.go(QStringLiteral("servers"), QStringLiteral("main"));
    emit m_app->routingAsked(QStringLiteral("geoError"),
                             {{QStringLiteral("text"), QStringLiteral("В geosite нет раздела для правила TYPO")}});
    m_harness.waitFor([&] { return popupOpen(m_harness, geoDialog); }, Harness::AwaitMs);
    m_harness.steady();
    if (!popupOpen(m_harness, geoDialog)) {
        m_harness.fail(Area, QStringLiteral("the geo error dialog doesn't open"));
        return;
    }
    m_harness.pass(Area, QStringLiteral("the geo error dialog opens"));
    m_harness.closePopups();
    ConnectionManager *connection = m_app->connection();
    emit m_app->routingAsked(QStringLiteral("geoError"),
                             {{QStringLiteral("text"), QStringLiteral("failed to load geosite.dat")}});
    m_harness.waitFor([&] { return popupOpen(m_harness, geoDialog); }, Harness::AwaitMs);
    m_harness.steady();
    // Both are cleared before the click, since the message or the connection's error may be quoted
    // below as the button's answer.
    m_app->consumeMessage();
    connection->clearError();
    // Only a start without routing answers, whether it connects or not: a
    // plain connection's error is no answer to this button.
    bool withoutRouting = false;
    // Connected before the click, so that a signal sent while the click is still being handled
    // isn't missed.
    const QMetaObject::Connection started =
        QObject::connect(connection, &ConnectionManager::connectedWithoutRouting, &m_harness,
                         [&withoutRouting] { withoutRouting = true; });
    m_harness.click(m_harness.buttonWithText(QStringLiteral("Запустить")));
    const bool answered = m_harness.waitFor([&] { return withoutRouting; }, Harness::AwaitMs);
    // The lambda writes to a local variable by reference, so it has to be disconnected before the
    // function returns.
    QObject::disconnect(started);
    m_harness.steady();
    // The signal must have come and the dialog must have closed. Otherwise the failure quotes the
    // controller's message or, when that is empty, the connection's own error.
    if (!answered || popupOpen(m_harness, geoDialog)) {
        const QString said = m_app->message().isEmpty() ? connection->error() : m_app->message();
        m_harness.fail(Area, QStringLiteral("«Запустить» says: ") + said);
    } else {
        m_harness.pass(Area, QStringLiteral("«Запустить» connects without the profile: ") + m_app->message());
    }
    // The start may have connected, failed or still be under way. The connection is taken down,
    // its error cleared and the disconnected state awaited, so that menuDeleteStep begins without
    // it.
    connection->disconnectNow();
    connection->clearError();
    m_harness.waitFor([&] { return connection->state() == ConnectionManager::Disconnected; }, Harness::AwaitMs);
    m_harness.steady();
}

} // namespace tavrine
