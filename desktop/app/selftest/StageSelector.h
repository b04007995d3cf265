// Which stages a walk runs: the ones TAVRINE_SELFTEST_ONLY names ("scale",
// "servers", "rail", "settings", "dialogs", "final"; "settings:<page>" for
// some settings pages only), all when it is unset.
#pragma once

#include <QString>
#include <QStringList>

namespace tavrine {

class StageSelector {
public:
    // The selector of the environment's TAVRINE_SELFTEST_ONLY.
    static StageSelector fromEnvironment();
    StageSelector() = default;
    explicit StageSelector(const QStringList &only);

    // True when nothing is left out.
    bool all() const { return m_only.isEmpty(); }
    // True when the stage runs, whole or in part.
    bool wanted(const QString &stage) const;
    // True when the stage runs whole: only then has it a bound to meet.
    bool whole(const QString &stage) const;
    bool wantedRoute(const QString &route) const;

private:
    QStringList m_only;
};

} // namespace tavrine
