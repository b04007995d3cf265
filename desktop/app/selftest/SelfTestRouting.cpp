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
    static const QString owner = RoutingStore::ServerList;
    return owner;
}
// The subscription the scratch data seeds.
const QString TestSubscription = QStringLiteral("ui-subscription");
const QString TestProfile = QStringLiteral("SelfTest");
const QString Area = QStringLiteral("Маршрутизация");

// Both under the reserved example domain, so nothing real is ever named.
const QString BareGeoHost = QStringLiteral("geo.example.com");
const QString RuleLine = QStringLiteral("domain:selftest.example.com");

bool unreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~';
}

QString percentEncoded(const QString &part)
{
    static const char hex[] = "0123456789ABCDEF";
    QString out;
    for (const char c : part.toUtf8()) {
        if (unreserved(c)) {
            out.append(QLatin1Char(c));
        } else {
            const auto byte = static_cast<unsigned char>(c);
            out.append(QLatin1Char('%'));
            out.append(QLatin1Char(hex[byte >> 4]));
            out.append(QLatin1Char(hex[byte & 0xf]));
        }
    }
    return out;
}

QList<QQuickItem *> itemsNamed(QQuickItem *root, const QString &name, bool visibleOnly)
{
    QList<QQuickItem *> found;
    eachItem(root, [&](QQuickItem *item) {
        if (item->objectName() == name && (!visibleOnly || (item->isVisible() && item->width() > 1)))
            found.append(item);
    });
    return found;
}

} // namespace

QString route(const QString &page, const QStringList &parts)
{
    QStringList encoded;
    for (const QString &part : parts)
        encoded.append(percentEncoded(part));
    return page + QLatin1Char(':') + encoded.join(QLatin1Char('/'));
}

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

void SelfTest::routingFlows(const QString &route)
{
    if (route != QLatin1String("routing"))
        return;
    // The controller is reached only once the library has answered: a window
    // without routing pages stops the flow before that.
    const auto manager = [this] { return m_app->routing(); };
    QQuickItem *content = m_window ? m_window->contentItem() : nullptr;

    const auto popupOpen = [&](const QString &name) {
        const QObject *popup = popupNamed(name);
        return popup && popup->property("opened").toBool();
    };
    const auto popupContent = [&](const QString &name) -> QQuickItem * {
        const QObject *popup = popupNamed(name);
        return popup ? qobject_cast<QQuickItem *>(popup->property("contentItem").value<QObject *>()) : nullptr;
    };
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
    const auto geoReady = [&](const QString &ownerId, const QString &name) {
        RoutingManager *routing = manager();
        const RoutingEntry *entry = routing->entry(ownerId, name);
        return entry && !entry->notAvailable && !routing->downloading(entry->profile.id);
    };
    const auto waitGeo = [&](const QString &ownerId, const QString &name) {
        return waitFor([&] { return geoReady(ownerId, name); }, 3000);
    };
    const auto currentRoute = [&] { return m_window ? m_window->property("settingsRoute").toString() : QString(); };
    const auto firstField = [&](QQuickItem *root) -> QQuickItem * {
        if (!root)
            return nullptr;
        const QList<QQuickItem *> fields = find(QStringLiteral("InlineField"), root);
        return fields.isEmpty() ? nullptr : fields.first();
    };
    const auto ok = [&](const QString &detail) { pass(Area, detail); };
    const auto bad = [&](const QString &detail) { fail(Area, detail); };

    // Creating a profile from the library.
    go(QStringLiteral("settings"), QStringLiteral("routing"));
    settle(400);
    const QList<QQuickItem *> iconButtons = find(QStringLiteral("IconButton"));
    if (!iconButtons.isEmpty()) {
        click(iconButtons.first());
        settle(300);
        const QList<QQuickItem *> entries = menuEntries();
        if (!entries.isEmpty())
            click(entries.first());
        settle(400);
    }
    if (!popupOpen(QStringLiteral("routingOwnerPicker"))) {
        bad(QStringLiteral("«Добавить профиль маршрутизации» opens no owner picker"));
        return;
    }
    QList<QQuickItem *> owners = find(QStringLiteral("NavRow"), popupContent(QStringLiteral("routingOwnerPicker")));
    if (owners.size() >= 2)
        ok(QStringLiteral("the owner picker lists the server list and the subscription"));
    else
        bad(QStringLiteral("the owner picker lists %1 owners").arg(owners.size()));
    if (!owners.isEmpty())
        click(owners.first());
    settle(400);
    if (!popupOpen(QStringLiteral("routingNameDialog"))) {
        bad(QStringLiteral("picking an owner opens no name dialog"));
        return;
    }
    typeInto(firstField(popupContent(QStringLiteral("routingNameDialog"))), TestProfile);
    click(buttonWithText(QStringLiteral("Создать")));
    settle(600);
    if (manager()->entry(testOwner(), TestProfile) && currentRoute().startsWith(QLatin1String("routingProfile:")))
        ok(QStringLiteral("a profile is created and its editor opens"));
    else
        bad(QStringLiteral("creating a profile doesn't work (route %1)").arg(currentRoute()));
    if (waitGeo(testOwner(), TestProfile))
        ok(QStringLiteral("the new profile's geo files arrive"));
    else
        bad(QStringLiteral("the new profile's geo files don't arrive"));

    // A taken name.
    emit m_app->routingAsked(QStringLiteral("name"), {{QStringLiteral("ownerId"), testOwner()}});
    settle(400);
    typeInto(firstField(popupContent(QStringLiteral("routingNameDialog"))), TestProfile);
    click(buttonWithText(QStringLiteral("Создать")));
    settle(400);
    if (popupOpen(QStringLiteral("routingNameDialog")))
        ok(QStringLiteral("a taken name keeps the name dialog"));
    else
        bad(QStringLiteral("a taken name closed the name dialog"));
    closePopups();

    // Routing without profiles.
    go(QStringLiteral("settings"), tavrine::route(QStringLiteral("routingOwner"), {TestSubscription}));
    m_app->consumeMessage();
    for (QQuickItem *row : find(QStringLiteral("SwitchRow"))) {
        if (row->property("title").toString() != QStringLiteral("Включить маршрутизацию"))
            continue;
        const QPointer<QQuickItem> guarded(row);
        click(row);
        settle(400);
        if (guarded && !guarded->property("checked").toBool() && !m_app->message().isEmpty())
            ok(QStringLiteral("routing without profiles snaps back with a message"));
        else
            bad(QStringLiteral("routing turned on without profiles"));
    }

    // Import with an owner choice.
    m_app->copyText(m_app->exportRoutingProfile(testOwner(), TestProfile, true));
    m_app->importRouting(m_app->clipboardText(), QString());
    settle(400);
    if (!popupOpen(QStringLiteral("routingOwnerPicker"))) {
        bad(QStringLiteral("an import opens no owner picker"));
        return;
    }
    owners = find(QStringLiteral("NavRow"), popupContent(QStringLiteral("routingOwnerPicker")));
    if (owners.size() >= 2)
        click(owners.at(1));
    settle(600);
    if (manager()->entry(TestSubscription, TestProfile) && currentRoute().contains(TestSubscription))
        ok(QStringLiteral("an import goes into the chosen subscription and opens its editor"));
    else
        bad(QStringLiteral("the import didn't arrive"));
    waitGeo(TestSubscription, TestProfile);

    // Import of a taken name.
    m_app->importRouting(m_app->clipboardText(), TestSubscription);
    settle(400);
    if (!popupOpen(QStringLiteral("routingReplaceDialog"))) {
        bad(QStringLiteral("importing a taken name doesn't ask to replace it"));
    } else {
        click(buttonWithText(QStringLiteral("Заменить")));
        settle(500);
        if (m_app->message().contains(QStringLiteral("обновлён")))
            ok(QStringLiteral("«Заменить» updates the profile"));
        else
            bad(QStringLiteral("replacing says: ") + m_app->message());
    }
    waitGeo(TestSubscription, TestProfile);

    // Copying from another owner.
    emit m_app->routingAsked(QStringLiteral("copy"), {{QStringLiteral("ownerId"), testOwner()}});
    settle(400);
    if (!popupOpen(QStringLiteral("routingCopyDialog"))) {
        bad(QStringLiteral("the copy dialog doesn't open"));
    } else {
        const QList<QQuickItem *> sources =
            find(QStringLiteral("RadioRow"), popupContent(QStringLiteral("routingCopyDialog")));
        if (sources.isEmpty()) {
            bad(QStringLiteral("the copy dialog lists nothing"));
        } else {
            click(sources.first());
            settle(300);
            click(buttonWithText(QStringLiteral("OK")));
            settle(400);
            if (popupOpen(QStringLiteral("routingReplaceDialog")))
                ok(QStringLiteral("copying a taken name asks to replace it"));
            else
                bad(QStringLiteral("copying a taken name didn't ask"));
            QQuickItem *replace = popupContent(QStringLiteral("routingReplaceDialog"));
            if (replace) {
                click(buttonWithText(QStringLiteral("Отмена"), replace));
                settle(400);
            }
        }
    }
    closePopups();

    // The library.
    go(QStringLiteral("settings"), QStringLiteral("routing"));
    QList<QQuickItem *> rows = find(QStringLiteral("RoutingProfileRow"));
    if (rows.size() >= 2)
        ok(QStringLiteral("the library lists %1 profiles in their owners").arg(rows.size()));
    else
        bad(QStringLiteral("the library lists %1 profiles").arg(rows.size()));
    if (!rows.isEmpty()) {
        rightClick(rows.first());
        settle(300);
        const QList<QQuickItem *> entries = menuEntries();
        if (entries.size() == 1 && entries.first()->property("text").toString() == QStringLiteral("Удалить"))
            ok(QStringLiteral("a right click offers «Удалить»"));
        else
            bad(QStringLiteral("the right-click menu has %1 entries").arg(entries.size()));
        closePopups();
        rows = find(QStringLiteral("RoutingProfileRow"));
        if (!rows.isEmpty())
            click(rows.first());
        settle(500);
        if (currentRoute().startsWith(QLatin1String("routingProfile:lib/")))
            ok(QStringLiteral("a library row opens the editor"));
        else
            bad(QStringLiteral("a library row doesn't open the editor"));
    }

    // An owner's page.
    const QString second = QStringLiteral("SelfTest 2");
    m_app->createRoutingProfile(testOwner(), second);
    waitGeo(testOwner(), second);
    go(QStringLiteral("settings"), tavrine::route(QStringLiteral("routingOwner"), {testOwner()}));
    if (QQuickItem *row = profileRow(second)) {
        const QPointer<QQuickItem> guarded(row);
        click(row->findChild<QQuickItem *>(QStringLiteral("profileRadio")));
        settle(400);
        const RoutingOwner *owner = manager()->store.owner(testOwner());
        if (owner && owner->selected == second)
            ok(QStringLiteral("the radio selects a profile"));
        else
            bad(QStringLiteral("the radio doesn't select"));
        m_app->selectRoutingProfile(testOwner(), TestProfile);
        settle(300);
        click(profileRow(second));
        settle(500);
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
        settle(300);
        QQuickItem *field = firstWith(QStringLiteral("InlineField"), "objectName", QStringLiteral("geoUrlField"));
        if (!field) {
            bad(QStringLiteral("clicking the geo URL doesn't open a field"));
        } else {
            typeInto(field, BareGeoHost);
            m_app->consumeMessage();
            keyClick(Qt::Key_Return);
            settle(300);
            if (m_app->message() == QStringLiteral("Ссылка на geo ip неверная"))
                ok(QStringLiteral("an invalid geo URL is refused"));
            else
                bad(QStringLiteral("an invalid geo URL: ") + m_app->message());
            keyClick(Qt::Key_Escape);
        }
    }
    if (QQuickItem *deleteRow = firstWith(QStringLiteral("SettingRow"), "title", QStringLiteral("Удалить конфигурацию"))) {
        m_app->consumeMessage();
        settle(400);
        const QPointer<QQuickItem> guarded(deleteRow);
        click(deleteRow);
        settle(500);
        // A click that missed (the row scrolled away under an animation)
        // still has the row's own action tried once.
        if (guarded && manager()->entry(testOwner(), second))
            QMetaObject::invokeMethod(guarded.data(), "clicked");
        settle(500);
    }
    if (!manager()->entry(testOwner(), second) && currentRoute().startsWith(QLatin1String("routingOwner:")))
        ok(QStringLiteral("«Удалить конфигурацию» deletes and goes back"));
    else
        bad(QStringLiteral("«Удалить конфигурацию» doesn't delete"));

    // Typed rules.
    go(QStringLiteral("settings"),
       tavrine::route(QStringLiteral("routingList"),
                      {QStringLiteral("lib"), testOwner(), TestProfile, QStringLiteral("direct")}));
    const QList<QQuickItem *> areas = itemsNamed(content, QStringLiteral("rulesArea"), false);
    if (areas.isEmpty()) {
        bad(QStringLiteral("no rules text"));
    } else {
        click(areas.first());
        keyClick(Qt::Key_End);
        keyClick(Qt::Key_Return);
        typeKeys(RuleLine);
        settle(1500);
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
        const QString tag = tags.first()->property("tag").toString();
        const bool chosen = tags.first()->property("chosen").toBool();
        const auto inRules = [&] {
            return m_app->routingRules(testOwner(), TestProfile, QStringLiteral("proxy")).toLower().contains(tag.toLower());
        };
        click(tags.first());
        settle(400);
        tags = tagRows();
        if (tags.isEmpty() || inRules() == chosen || tags.first()->property("chosen").toBool() == chosen)
            bad(QStringLiteral("a tag click doesn't toggle %1").arg(tag));
        else
            ok(QStringLiteral("a tag click adds %1 and marks it").arg(tag));
        if (!tags.isEmpty())
            click(tags.first());
        settle(400);
        if (inRules() == chosen)
            ok(QStringLiteral("a second click takes the tag out"));
        else
            bad(QStringLiteral("a second click doesn't take the tag out"));
        const qsizetype before = tagRows().size();
        for (QQuickItem *field : find(QStringLiteral("InlineField"))) {
            if (field->objectName() == QLatin1String("tagSearch"))
                typeInto(field, QStringLiteral("tele"));
        }
        settle(300);
        const qsizetype after = tagRows().size();
        if (after >= 1 && after < before)
            ok(QStringLiteral("the search filters the tags (%1 of %2)").arg(after).arg(before));
        else
            bad(QStringLiteral("the search shows %1 of %2 tags").arg(after).arg(before));
    }

    // The geo error dialog.
    go(QStringLiteral("servers"), QStringLiteral("main"));
    emit m_app->routingAsked(QStringLiteral("geoError"),
                             {{QStringLiteral("text"), QStringLiteral("В geosite нет раздела для правила TYPO")}});
    settle(400);
    if (!popupOpen(QStringLiteral("routingGeoDialog"))) {
        bad(QStringLiteral("the geo error dialog doesn't open"));
    } else {
        ok(QStringLiteral("the geo error dialog opens"));
        closePopups();
        ConnectionManager *connection = m_app->connection();
        emit m_app->routingAsked(QStringLiteral("geoError"),
                                 {{QStringLiteral("text"), QStringLiteral("failed to load geosite.dat")}});
        settle(400);
        m_app->consumeMessage();
        connection->clearError();
        click(buttonWithText(QStringLiteral("Запустить")));
        const bool answered = waitFor(
            [&] {
                return m_app->message().contains(QStringLiteral("без маршрутизации")) || !connection->error().isEmpty();
            },
            5000);
        if (!answered || popupOpen(QStringLiteral("routingGeoDialog"))) {
            bad(QStringLiteral("«Запустить» says: ") + m_app->message());
        } else {
            const QString said = m_app->message().isEmpty() ? connection->error() : m_app->message();
            ok(QStringLiteral("«Запустить» connects without the profile: ") + said);
        }
        connection->disconnectNow();
        connection->clearError();
        settle(500);
    }

    // Deleting from the right-click menu.
    const QString third = QStringLiteral("SelfTest 3");
    m_app->createRoutingProfile(testOwner(), third);
    waitGeo(testOwner(), third);
    go(QStringLiteral("settings"), tavrine::route(QStringLiteral("routingOwner"), {testOwner()}));
    if (QQuickItem *row = profileRow(third)) {
        rightClick(row);
        settle(300);
        const QList<QQuickItem *> entries = menuEntries();
        if (!entries.isEmpty())
            click(entries.first());
        settle(400);
    }
    if (!manager()->entry(testOwner(), third))
        ok(QStringLiteral("«Удалить» in the right-click menu deletes"));
    else
        bad(QStringLiteral("«Удалить» in the right-click menu doesn't delete"));
    m_app->copyText(QString());
}

} // namespace tavrine
