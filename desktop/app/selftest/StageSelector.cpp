/*
 * Answers from a list of names which stages and settings pages run; an empty list lets everything
 * through.
 */
#include "selftest/StageSelector.h"

#include <algorithm>

namespace tavrine {

StageSelector StageSelector::fromEnvironment()
{
    // Skipping empty parts turns an unset variable into an empty list, not a list of one empty
    // name.
    return StageSelector(qEnvironmentVariable("TAVRINE_SELFTEST_ONLY").split(QLatin1Char(','), Qt::SkipEmptyParts));
}

StageSelector::StageSelector(const QStringList &only)
    : m_only(only)
{
}

bool StageSelector::wanted(const QString &stage) const
{
    if (m_only.isEmpty() || m_only.contains(stage))
        return true;
    // With the colon, "settings:dns" wants "settings" but not "set".
    const QString prefix = stage + QLatin1Char(':');
    return std::any_of(m_only.cbegin(), m_only.cend(), [&](const QString &one) { return one.startsWith(prefix); });
}

bool StageSelector::whole(const QString &stage) const
{
    return m_only.isEmpty() || m_only.contains(stage);
}

bool StageSelector::wantedRoute(const QString &route) const
{
    const QString settings = QStringLiteral("settings");
    if (m_only.isEmpty() || m_only.contains(settings))
        return true;
    // Only the part before the first colon counts, so "dns:edit" runs under "settings:dns".
    const QString page = route.section(QLatin1Char(':'), 0, 0);
    return m_only.contains(settings + QLatin1Char(':') + page);
}

} // namespace tavrine
