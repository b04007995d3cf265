// The settings stage: every settings page the selector asks for, each with
// its controls, menus, navigation rows, flow and breadcrumb.
#pragma once

#include "selftest/Stage.h"
#include "selftest/StageSelector.h"

#include <QString>

namespace tavrine {

class SettingsStage : public Stage {
public:
    SettingsStage(Harness &harness, AppController *app, StageSelector selector = {});

    void run() override;
    // One settings route: its controls, menus, navigation rows, flow and
    // breadcrumb; a FAIL when none of that gave a line of its own.
    void settingsPage(const QString &route);
    // The multi-step flow of the route's page, where it has one.
    void flows(const QString &route);

private:
    // Every clickable navigation row opens something, each tried on a
    // freshly shown page.
    void navigationRows(const QString &route, const QString &area);
    // The page's breadcrumb leads back to its parent.
    void breadcrumb(const QString &route, const QString &area);

    StageSelector m_selector;
};

} // namespace tavrine
