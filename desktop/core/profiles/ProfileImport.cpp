// Import of pasted text: a subscription URL (plain or in base64) is added and
// downloaded; anything else is parsed and its servers stored as added by hand.
#include "profiles/ProfileRepository.h"

#include "importer/Base64Text.h"
#include "importer/LeftOutLines.h"
#include "importer/SubscriptionParser.h"
#include "profiles/SubscriptionErrors.h"

#include <QSet>

namespace tavrine {

namespace {

// Names, addresses and descriptions play no part: the same server under
// another name is the same server.
bool sameServer(const Profile &a, const Profile &b)
{
    return a.outbound == b.outbound && a.engineJson == b.engineJson;
}

} // namespace

void ProfileRepository::import(const QString &text, const ImportDone &done)
{
    auto finish = [done](int added, const QString &error) {
        if (done)
            done(added, error);
    };
    const QString link = decodedSubscriptionLink(text.trimmed());
    if (link.startsWith(QLatin1String("http://")) || link.startsWith(QLatin1String("https://"))) {
        // Only the first line is the subscription; anything below it is ignored.
        const QString url = link.section(QLatin1Char('\n'), 0, 0).trimmed();
        // A provider may move the subscription on its first download, so the
        // new subscription is also found as the one that was not there before.
        QSet<QString> known;
        for (const Subscription &s : m_data.subscriptions)
            known.insert(s.id);
        addSubscription(url, Subscription(), [this, url, known, finish](const QString &error) {
            int count = 0;
            for (const Subscription &s : m_data.subscriptions) {
                if (s.url != url && known.contains(s.id))
                    continue;
                count += int(std::count_if(m_data.profiles.cbegin(), m_data.profiles.cend(),
                                           [&](const Profile &p) { return p.subscriptionId == s.id; }));
            }
            finish(count, error);
        });
        return;
    }

    const QList<ImportedServer> servers = SubscriptionParser::parse(link);
    m_leftOut.insert(QString(), SubscriptionErrors::leftOut(LeftOutLines::of(link, servers.size())));
    if (servers.isEmpty()) {
        finish(0, ImportErrors::reason(link));
        return;
    }
    const bool rejectDuplicates = currentDefaults().rejectDuplicates;
    QList<Profile> byHand;
    for (const Profile &p : m_data.profiles) {
        if (p.subscriptionId.isEmpty())
            byHand.append(p);
    }
    QList<Profile> added;
    for (const ImportedServer &server : servers) {
        Profile p = toProfile(server, QString());
        if (rejectDuplicates
            && std::any_of(byHand.cbegin(), byHand.cend(), [&](const Profile &old) { return sameServer(old, p); }))
            continue;
        added.append(p);
    }
    if (added.isEmpty()) {
        finish(0, ImportErrors::alreadyAdded());
        return;
    }
    const QString error = mutate([&](StoredData &d) {
        d.profiles.append(added);
        d.selectedProfileId = added.first().id;
    });
    finish(error.isEmpty() ? int(added.size()) : 0, error);
}

} // namespace tavrine
