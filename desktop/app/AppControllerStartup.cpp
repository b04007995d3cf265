/*
 * Predicts, without starting anything, whether this launch will connect on its own, by checking
 * the stored settings and then the subscriptions marked for automatic connection.
 */
#include "AppController.h"

#include "profiles/ProfileRepository.h"
#include "settings/SettingsKeys.h"

namespace tavrine {

// The same conditions as the connection that coreReady() makes.
bool AppController::connectsOnStart() const
{
    if (m_settings->flag(SettingsKey::ResumeAfterUpdate))
        return true;
    if (m_startedByAutostart && m_settings->flag(SettingsKey::Autostart) && m_settings->flag(SettingsKey::WasConnected))
        return true;
    // Only the two resume cases above apply to a headless start; the settings below don't count
    // for it.
    if (m_headless)
        return false;
    if (m_settings->flag(SettingsKey::ConnectOnOpen))
        return true;
    const StoredData &stored = m_repository->storedData();
    for (const Subscription &subscription : stored.subscriptions) {
        if (!subscription.autoConnect)
            continue;
        // An autoConnect subscription without servers has nothing to connect to and doesn't count.
        for (const Profile &profile : stored.profiles)
            if (profile.subscriptionId == subscription.id)
                return true;
    }
    return false;
}

} // namespace tavrine
