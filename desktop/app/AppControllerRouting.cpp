// The routing pages' way to the routing manager: the operations they call,
// the two-step questions of importing and copying a profile (which owner,
// and whether to replace a profile of the same name), the geo tag lists and
// the read-only views of owners and profiles.
#include "AppController.h"

#include "engine/steps/Ipv4Routes.h"
#include "lang/Lang.h"
#include "model/Endpoints.h"
#include "qr/QrReader.h"
#include "routing/GeoData.h"
#include "util/PublicResolvers.h"

#include <QFileInfo>
#include <algorithm>

namespace tavrine {

namespace {

const QString Added = QStringLiteral("Profile added");

// Shared by createRoutingProfile and routingOutcome, so a profile that is created, imported or
// copied as new is announced with the same words.
QString addedText()
{
    return t(QStringLiteral("Профиль успешно добавлен"), Added);
}

// Flattens one entry into the map the pages read. The selected mark comes from comparing names,
// because the owner stores its choice as a name, while the download state is looked up by profile
// id. With selected set to "Work", the entry named "Work" gets true and its neighbours get false.
QVariantMap profileRow(const RoutingManager &manager, const RoutingOwner &owner, const RoutingEntry &entry)
{
    return {{QStringLiteral("name"), entry.profile.name},
            {QStringLiteral("selected"), entry.profile.name == owner.selected},
            {QStringLiteral("downloading"), manager.downloading(entry.profile.id)},
            {QStringLiteral("error"), entry.geoError},
            {QStringLiteral("notAvailable"), entry.notAvailable}};
}

// Keeps the owner's own profile order, since nothing here sorts. routingOwner and routingLibrary
// both build their lists with it, so a row has the same keys in either view.
QVariantList profileRows(const RoutingManager &manager, const RoutingOwner &owner)
{
    QVariantList rows;
    for (const RoutingEntry &entry : owner.profiles)
        rows << profileRow(manager, owner, entry);
    return rows;
}

} // namespace

QVariantList AppController::geoDownloads() const
{
    return m_routing->downloadList();
}

// Gives the name of the routing that applies to the selected server profile, which is not always
// the name a page has open. The result is empty both when no server profile is selected and when
// routingFor finds no routing for it.
QString AppController::activeRoutingName() const
{
    const StoredData &data = m_repository->storedData();
    const Profile *selected = data.profile(data.selectedProfileId);
    if (!selected)
        return QString();
    const std::optional<ActiveRouting> routing = m_options->routingFor(selected);
    return routing ? routing->entry.profile.name : QString();
}

QString AppController::setRoutingField(const QString &ownerId, const QString &name, const QString &key,
                                       const QVariant &value)
{
    return m_routing->setField(ownerId, name, key, value);
}

QString AppController::routingRules(const QString &ownerId, const QString &name, const QString &outbound) const
{
    return m_routing->rulesText(ownerId, name, outbound);
}

void AppController::saveRoutingRules(const QString &ownerId, const QString &name, const QString &outbound,
                                     const QString &text)
{
    m_routing->setRulesText(ownerId, name, outbound, text);
}

// Tells whether the entry carries a snapshot to compare with or go back to. An unknown owner or
// name gives false, the same as an entry without a snapshot.
bool AppController::hasRoutingDefaults(const QString &ownerId, const QString &name) const
{
    const RoutingEntry *entry = m_routing->entry(ownerId, name);
    return entry && entry->snapshot.has_value();
}

// An absent value and an empty rule list both come back as an empty string. A caller that must
// tell whether defaults exist has to use hasRoutingDefaults.
QString AppController::routingDefaultRules(const QString &ownerId, const QString &name, const QString &outbound) const
{
    return m_routing->defaultRulesText(ownerId, name, outbound).value_or(QString());
}

void AppController::toggleRoutingTag(const QString &ownerId, const QString &name, const QString &outbound,
                                     const QString &tag)
{
    m_routing->toggleTag(ownerId, name, outbound, tag);
}

void AppController::deleteRoutingProfile(const QString &ownerId, const QString &name)
{
    m_routing->remove(ownerId, name);
}

void AppController::refreshRoutingGeo(const QString &ownerId, const QString &name)
{
    m_routing->download(ownerId, name);
}

void AppController::setRoutingIgnore(const QString &ownerId, bool ignore)
{
    m_routing->setIgnore(ownerId, ignore);
}

// Returns the text to the caller and leaves the clipboard alone, unlike exportSelectedRouting. An
// empty string means the profile was not found.
QString AppController::exportRoutingProfile(const QString &ownerId, const QString &name, bool asLink) const
{
    const RoutingEntry *entry = m_routing->entry(ownerId, name);
    if (!entry)
        return QString();
    return asLink ? RoutingProfile::exportLink(entry->profile) : RoutingProfile::exportJson(entry->profile);
}

void AppController::dismissGeo(const QString &profileId)
{
    m_routing->dismiss(profileId);
}

// Downloads are listed by profile id, but download() takes an owner and a name, so the id is
// resolved first. If the profile has been deleted in the meantime, the lookup finds nothing and
// the call does nothing.
void AppController::retryGeo(const QString &profileId)
{
    if (const auto found = m_routing->ownerAndName(profileId))
        m_routing->download(found->first, found->second);
}

// Uses the same id lookup as retryGeo, but only asks the interface to show the profile. An id that
// no longer resolves emits no signal.
void AppController::openRoutingProfile(const QString &profileId)
{
    if (const auto found = m_routing->ownerAndName(profileId))
        emit routingOpened(found->first, found->second);
}

// The flag goes up before the connect call so that it is already in place when connecting begins.
// Swapping the two lines could start the connection with routing still applied.
void AppController::connectWithoutRouting()
{
    m_options->skipRouting = true;
    m_connection->connectSelected();
}

// Accepts text that parses as either an IPv4 or an IPv6 network. The IPv6 parser is tried only
// after the IPv4 one has refused the text.
bool AppController::validCidr(const QString &text) const
{
    return Cidr::parse(text).has_value() || Cidr6::parse(text).has_value();
}

// First step of an import. Text that switches routing off is carried out at once and text that
// fails to parse is reported. A parsed profile is parked in m_pendingImport until its owner is
// known, then finishRoutingImport stores it. With an owner given, the first question is skipped,
// but a taken name can still raise the second one.
void AppController::importRouting(const QString &text, const QString &ownerId)
{
    RoutingImport parsed = RoutingImport::parse(text);
    // This has to come before the profile check, because a switch-off request is handled without
    // looking at the profile or at the error.
    if (parsed.action == RoutingImport::Off) {
        QString owner = ownerId;
        // Without an explicit owner the request goes to the owner of the selected server profile,
        // or to the plain server list when nothing is selected.
        if (owner.isEmpty()) {
            const StoredData &data = m_repository->storedData();
            const Profile *selected = data.profile(data.selectedProfileId);
            owner = selected ? ConnectionOptions::ownerOf(*selected) : RoutingStore::ServerList;
        }
        m_routing->routingOff(owner, RoutingManager::Source::User);
        showMessage(t(QStringLiteral("Маршрутизация выключена: %1"), QStringLiteral("Routing is off: %1"))
                        .arg(m_routing->ownerName(owner)));
        return;
    }
    if (!parsed.profile) {
        showMessage(parsed.error);
        return;
    }
    // Import and copy share the "replace" question, so at most one of them may be waiting for its
    // answer. Storing an import therefore drops a waiting copy, and copyRouting does the reverse.
    m_pendingImport = std::move(parsed);
    m_pendingCopy.clear();
    // The first attempt passes false, so a profile of the same name is not overwritten before the
    // user has agreed.
    if (!ownerId.isEmpty())
        finishRoutingImport(ownerId, false);
    else
        emit routingAsked(QStringLiteral("owner"), {{QStringLiteral("purpose"), QStringLiteral("import")}});
}

// Reads the codes in the image and hands the first one to importRouting, so the rest of the path
// is the same as for pasted text. When an image holds several codes, the others are ignored.
void AppController::importRoutingQr(const QUrl &file)
{
    // A local file URL is turned into a plain path, since the reader opens a path. Anything else
    // is passed on as its text.
    const QString path = file.isLocalFile() ? file.toLocalFile() : file.toString();
    const QStringList texts = QrReader::readFile(path);
    if (texts.isEmpty()) {
        showMessage(t(QStringLiteral("Не удалось распознать QR-код на изображении"),
                      QStringLiteral("Couldn't read a QR code in the image")));
        return;
    }
    importRouting(texts.first());
}

// Answer to the "owner" question. If no import is waiting, for example after it was already
// finished, the answer is ignored.
void AppController::chooseRoutingOwner(const QString &ownerId)
{
    if (m_pendingImport)
        finishRoutingImport(ownerId, false);
}

// Second step of an import, reached from importRouting, chooseRoutingOwner and
// confirmRoutingReplace. The manager gets the parked profile, and it stays parked only when the
// name is taken, since the same data is needed again once the user confirms.
void AppController::finishRoutingImport(const QString &ownerId, bool replace)
{
    if (!m_pendingImport)
        return;
    const RoutingManager::Outcome outcome =
        m_routing->import(*m_pendingImport, ownerId, RoutingManager::Source::User, replace);
    // The owner is remembered because the "replace" question carries no arguments and its answer
    // is only yes or no. confirmRoutingReplace reads m_pendingOwner to repeat the import with
    // replace set to true.
    if (outcome.nameTaken) {
        m_pendingOwner = ownerId;
        emit routingAsked(QStringLiteral("replace"), {});
        return;
    }
    // The count is read before the reset, which destroys the import it lives in. The reset happens
    // for failures too, so a failed import has to be started again.
    const int skipped = m_pendingImport->skipped;
    m_pendingImport.reset();
    routingOutcome(outcome, skipped);
}

// Answer to the "replace" question for both import and copy. No clears both pending requests. Yes
// repeats whichever one is waiting, this time with permission to overwrite, and does nothing when
// neither is.
void AppController::confirmRoutingReplace(bool replace)
{
    if (!replace) {
        m_pendingImport.reset();
        m_pendingCopy.clear();
        return;
    }
    // The import is checked first, so an old import left in place would win over a newer copy.
    // That is why copyRouting resets it before asking.
    if (m_pendingImport) {
        finishRoutingImport(m_pendingOwner, true);
        return;
    }
    if (m_pendingCopy.isEmpty())
        return;
    // Empties the stored request before the copy runs, so a second confirmation finds nothing and
    // cannot repeat it.
    const QVariantMap copy = std::exchange(m_pendingCopy, {});
    routingOutcome(m_routing->copy(copy.value(QStringLiteral("fromOwner")).toString(),
                                   copy.value(QStringLiteral("fromName")).toString(),
                                   copy.value(QStringLiteral("toOwner")).toString(), true),
                   0);
}

// Tries the copy without overwriting. Any result other than a taken name is final and is reported
// straight away. Only a name clash is stored, as the three arguments needed to run the same copy
// again from confirmRoutingReplace.
void AppController::copyRouting(const QString &fromOwner, const QString &fromName, const QString &toOwner)
{
    const RoutingManager::Outcome outcome = m_routing->copy(fromOwner, fromName, toOwner, false);
    if (!outcome.nameTaken) {
        routingOutcome(outcome, 0);
        return;
    }
    m_pendingImport.reset();
    m_pendingCopy = {{QStringLiteral("fromOwner"), fromOwner},
                     {QStringLiteral("fromName"), fromName},
                     {QStringLiteral("toOwner"), toOwner}};
    emit routingAsked(QStringLiteral("replace"), {});
}

// Common end of import and copy. An error is shown alone and opens nothing. Success shows one
// message and opens the profile under the owner and name from the outcome, not the ones requested.
// An update that skipped 3 rules reads "Profile updated (rules skipped: 3)". Copies pass 0, so the
// suffix is left out for them.
void AppController::routingOutcome(const RoutingManager::Outcome &outcome, int skipped)
{
    if (!outcome.error.isEmpty()) {
        showMessage(outcome.error);
        return;
    }
    QString text =
        outcome.added ? addedText() : t(QStringLiteral("Профиль успешно обновлён"), QStringLiteral("Profile updated"));
    if (skipped > 0)
        text += t(QStringLiteral(" (пропущено правил: %1)"), QStringLiteral(" (rules skipped: %1)")).arg(skipped);
    showMessage(text);
    emit routingOpened(outcome.ownerId, outcome.name);
}

// Returns the error to the caller instead of showing it, so the page can display it beside the
// input. An empty string means success, and only then are the message shown and the profile
// opened.
QString AppController::createRoutingProfile(const QString &ownerId, const QString &name)
{
    const QString error = m_routing->create(ownerId, name);
    if (!error.isEmpty())
        return error;
    showMessage(addedText());
    // The signal carries the name without surrounding spaces, so " Home " is opened as "Home".
    emit routingOpened(ownerId, name.trimmed());
    return QString();
}

// Choosing the profile that is already selected stops early, which avoids a needless write and a
// restart notice with nothing to apply. An owner that is not stored yet still goes through to
// select().
void AppController::selectRoutingProfile(const QString &ownerId, const QString &name)
{
    const RoutingOwner *owner = m_routing->store.owner(ownerId);
    if (owner && owner->selected == name)
        return;
    m_routing->select(ownerId, name);
    // The notice makes sense only while a connection is up, because the next connection is started
    // with the new choice anyway.
    if (m_connection->up())
        showMessage(appliesOnRestart());
}

// Returns whether the switch was accepted, so the caller can put its control back on false. JSON
// owners are refused in both directions before the manager is asked.
bool AppController::setRoutingEnabled(const QString &ownerId, bool enabled)
{
    if (m_routing->isJsonOwner(ownerId)) {
        showMessage(t(QStringLiteral("Для JSON-подписок маршрутизацию нельзя включать/выключать вручную"),
                      QStringLiteral("Routing can't be switched by hand for JSON subscriptions")),
                    2000);
        return false;
    }
    const bool ok = m_routing->setEnabled(ownerId, enabled);
    // A refusal from the manager is explained to the user as having no profiles. The restart
    // notice is in the other branch, so the two messages never appear for the same call.
    if (!ok) {
        showMessage(t(QStringLiteral("У вас нет профилей маршрутизации. Пожалуйста, добавьте один, используя меню в "
                                     "правом верхнем углу."),
                      QStringLiteral("You have no routing profiles. Please add one with the menu in the top right "
                                     "corner.")));
    } else if (m_connection->up()) {
        showMessage(appliesOnRestart());
    }
    return ok;
}

// Copies the link of the owner's selected profile. A missing owner and a selected name that
// matches no stored profile both end in the same message, and the clipboard is then left as it
// was.
void AppController::exportSelectedRouting(const QString &ownerId)
{
    const RoutingOwner *owner = m_routing->store.owner(ownerId);
    const RoutingEntry *entry = owner ? owner->find(owner->selected) : nullptr;
    if (!entry) {
        showMessage(t(QStringLiteral("Экспорт невозможен, профиль не выбран"),
                      QStringLiteral("Nothing to export: no profile is selected")));
        return;
    }
    copyText(RoutingProfile::exportLink(entry->profile));
    showMessage(t(QStringLiteral("Скопировано в буфер обмена"), QStringLiteral("Copied to the clipboard")));
}

void AppController::askRouting(const QString &kind, const QVariantMap &args)
{
    emit routingAsked(kind, args);
}

// Stores which routing failed before asking the user. The selection may change while the question
// is open, and updateFailedGeo must still act on the profile the error was about. Owner and name
// are empty strings when no routing applies.
void AppController::onGeoFailed(const QString &text)
{
    const StoredData &data = m_repository->storedData();
    const std::optional<ActiveRouting> routing = m_options->routingFor(data.profile(data.selectedProfileId));
    m_failedGeo = {{QStringLiteral("ownerId"), routing ? routing->ownerId : QString()},
                   {QStringLiteral("name"), routing ? routing->entry.profile.name : QString()},
                   {QStringLiteral("text"), text}};
    emit routingAsked(QStringLiteral("geoError"), m_failedGeo);
}

// Answer to the "geoError" question. It relies on onGeoFailed having filled m_failedGeo and does
// not look at the current selection.
void AppController::updateFailedGeo()
{
    m_routing->download(m_failedGeo.value(QStringLiteral("ownerId")).toString(),
                        m_failedGeo.value(QStringLiteral("name")).toString());
}

// Lists the tags found in the geo file of one profile. Each profile id has its own directory, so
// two profiles can offer different tags. On success "error" is present but empty; on failure it
// holds the text and "tags" is missing, so callers should check "error" first.
QVariantMap AppController::routingTags(const QString &ownerId, const QString &name, const QString &kind) const
{
    const RoutingEntry *entry = m_routing->entry(ownerId, name);
    if (!entry)
        return {
            {QStringLiteral("error"), t(QStringLiteral("Профиль не найден"), QStringLiteral("The profile is gone"))}};
    // Only the exact kind "geoip" picks geoip.dat. Every other value reads geosite.dat.
    const QString file = m_routing->geoDir(entry->profile.id)
        + (kind == QLatin1String("geoip") ? QStringLiteral("/geoip.dat") : QStringLiteral("/geosite.dat"));
    QString error;
    const std::optional<QStringList> codes = GeoData::readFile(file, &error);
    if (!codes) {
        // Passing both values to one arg() call fills %1 and %2 in a single pass, so a percent
        // sign in the file name or the error text is not taken for another placeholder.
        return {{QStringLiteral("error"),
                 t(QStringLiteral("Не удалось прочитать %1: %2"), QStringLiteral("Couldn't read %1: %2"))
                     .arg(QFileInfo(file).fileName(), error)}};
    }
    QStringList tags = *codes;
    // Duplicates are removed with case counted, while the sort ignores it. "CN" and "cn" would
    // therefore both stay and end up next to each other.
    tags.removeDuplicates();
    std::sort(tags.begin(), tags.end(),
              [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return {{QStringLiteral("tags"), tags}, {QStringLiteral("error"), QString()}};
}

// Read-only snapshot for the profile page. An unknown profile gives an empty map, so a missing
// "exists" key is the sign that it is gone. The values are copies, so the page must ask again to
// see progress or edits.
QVariantMap AppController::routingProfileInfo(const QString &ownerId, const QString &name) const
{
    const RoutingEntry *entry = m_routing->entry(ownerId, name);
    if (!entry)
        return {};
    const RoutingProfile &p = entry->profile;
    QStringList hosts;
    for (auto it = p.dnsHosts.constBegin(); it != p.dnsHosts.constEnd(); ++it)
        hosts << it.key() + QStringLiteral(" \u2192 ") + it.value();
    return {
        {QStringLiteral("exists"), true},
        {QStringLiteral("ownerId"), ownerId},
        {QStringLiteral("ownerName"), m_routing->ownerName(ownerId)},
        {QStringLiteral("name"), p.name},
        {QStringLiteral("restricted"), m_routing->isJsonOwner(ownerId)},
        {QStringLiteral("globalProxy"), p.globalProxy},
        {QStringLiteral("fakeDns"), p.fakeDns},
        {QStringLiteral("routeOrder"), p.routeOrder},
        {QStringLiteral("domainStrategy"), p.domainStrategy},
        {QStringLiteral("remoteDnsType"), p.remoteDnsType},
        {QStringLiteral("remoteDnsDomain"), p.remoteDnsDomain},
        {QStringLiteral("remoteDnsIp"), p.remoteDnsIp},
        {QStringLiteral("domesticDnsType"), p.domesticDnsType},
        {QStringLiteral("domesticDnsDomain"), p.domesticDnsDomain},
        {QStringLiteral("domesticDnsIp"), p.domesticDnsIp},
        {QStringLiteral("dnsHosts"), hosts.join(QStringLiteral(", "))},
        {QStringLiteral("geoipUrl"), p.geoipUrl},
        {QStringLiteral("geositeUrl"), p.geositeUrl},
        {QStringLiteral("geoipTime"), double(entry->geoip.time)},
        {QStringLiteral("geoipSize"), double(entry->geoip.size)},
        {QStringLiteral("geositeTime"), double(entry->geosite.time)},
        {QStringLiteral("geositeSize"), double(entry->geosite.size)},
        {QStringLiteral("downloading"), m_routing->downloading(p.id)},
        {QStringLiteral("progress"), m_routing->progress(p.id)},
        {QStringLiteral("error"), entry->geoError},
        {QStringLiteral("notAvailable"), entry->notAvailable},
        {QStringLiteral("hasDefaults"), entry->snapshot.has_value()},
    };
}

// Describes an owner even when nothing is stored for it, so a page can open for a subscription
// that has no routing yet. Name and JSON state come from the manager by id and do not depend on a
// stored record.
QVariantMap AppController::routingOwner(const QString &ownerId) const
{
    const RoutingOwner *stored = m_routing->store.owner(ownerId);
    // Stands in for a missing record with only its id set. It must be declared outside the
    // conditional expression, because owner below is a reference that may be bound to it until the
    // map has been built.
    RoutingOwner absent;
    absent.id = ownerId;
    const RoutingOwner &owner = stored ? *stored : absent;
    const bool json = m_routing->isJsonOwner(ownerId);
    // A JSON subscription's routing is the provider's: on whenever it sent
    // profiles and did not switch routing off.
    const bool enabled = json ? !owner.providerRoutingDisabled && !owner.profiles.isEmpty()
                              : owner.enabled && !owner.providerRoutingDisabled;
    return {{QStringLiteral("id"), ownerId},
            {QStringLiteral("name"), m_routing->ownerName(ownerId)},
            {QStringLiteral("json"), json},
            {QStringLiteral("serverList"), ownerId == RoutingStore::ServerList},
            {QStringLiteral("enabled"), enabled},
            {QStringLiteral("selected"), owner.selected},
            {QStringLiteral("ignoreProfile"), owner.ignoreProfile},
            {QStringLiteral("providerDisabled"), owner.providerRoutingDisabled},
            {QStringLiteral("profiles"), profileRows(*m_routing, owner)}};
}

// Unlike routingOwner, this covers only owners that have profiles, and an id without a stored
// record is skipped instead of being shown empty.
QVariantList AppController::routingLibrary() const
{
    QVariantList library;
    for (const QString &id : m_routing->ownersWithProfiles()) {
        const RoutingOwner *owner = m_routing->store.owner(id);
        if (!owner)
            continue;
        library << QVariantMap {{QStringLiteral("ownerId"), id},
                                {QStringLiteral("ownerName"), m_routing->ownerName(id)},
                                {QStringLiteral("json"), m_routing->isJsonOwner(id)},
                                {QStringLiteral("profiles"), profileRows(*m_routing, *owner)}};
    }
    return library;
}

QVariantList AppController::routingOwnerChoices() const
{
    QVariantList choices;
    for (const QString &id : m_routing->ownerChoices())
        choices << QVariantMap {{QStringLiteral("id"), id}, {QStringLiteral("name"), m_routing->ownerName(id)}};
    return choices;
}

// Lists what can be copied into the given owner. The owner's own profiles are left out, as are
// entries with a geo error or marked not available, so this list can be shorter than the one in
// routingLibrary. The label joins both names, as in "Servers / Work", since different owners may
// have profiles of the same name.
QVariantList AppController::routingCopySources(const QString &ownerId) const
{
    QVariantList sources;
    for (const QString &id : m_routing->ownersWithProfiles()) {
        const RoutingOwner *owner = m_routing->store.owner(id);
        if (!owner || id == ownerId)
            continue;
        const QString ownerName = m_routing->ownerName(id);
        for (const RoutingEntry &entry : owner->profiles) {
            if (entry.geoError || entry.notAvailable)
                continue;
            sources << QVariantMap {{QStringLiteral("ownerId"), id},
                                    {QStringLiteral("name"), entry.profile.name},
                                    {QStringLiteral("label"), ownerName + QStringLiteral(" / ") + entry.profile.name}};
        }
    }
    return sources;
}

QStringList AppController::routeOrders() const
{
    return RoutingProfile::RouteOrders;
}

QStringList AppController::domainStrategies() const
{
    return RoutingProfile::DomainStrategies;
}

QStringList AppController::lanNetworks() const
{
    return RoutingProfile::LanNetworks;
}

// Each DoH example is built from the same resolver address as the plain IP beside it, so the two
// hints always agree.
QVariantMap AppController::dnsPlaceholders() const
{
    return {{QStringLiteral("remoteIp"), PublicResolvers::Primary},
            {QStringLiteral("remoteDoh"), PublicResolvers::dohUrl(PublicResolvers::Primary)},
            {QStringLiteral("domesticIp"), PublicResolvers::Secondary},
            {QStringLiteral("domesticDoh"), PublicResolvers::dohUrl(PublicResolvers::Secondary)}};
}

QString AppController::routingDocsUrl() const
{
    return QString::fromUtf8(MakerRoutingDocsUrl);
}

} // namespace tavrine
