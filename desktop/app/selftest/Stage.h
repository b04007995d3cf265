// A stage of the self-test's walk: one part of the interface tried through
// the harness, its effects read from the controller behind the window. The
// settings pages' multi-step flows are stages of the same kind.
#pragma once

#include <QLatin1String>
#include <QVariant>

class QQuickItem;

namespace tavrine {

class AppController;
class Harness;

class Stage {
public:
    Stage(Harness &harness, AppController *app);
    virtual ~Stage() = default;
    Stage(const Stage &) = delete;
    Stage &operator=(const Stage &) = delete;

    // Tries everything the stage covers once. A stage that doesn't find an
    // item the program always shows (a menu, a dialog, a page) says so in a
    // FAIL line: a clean report means every screen was tried.
    virtual void run() = 0;

protected:
    // A setting read and written through the controller's settings store.
    QVariant setting(QLatin1String key) const;
    void setSetting(QLatin1String key, const QVariant &value);
    // Shows the servers screen; its first group header when that is a
    // subscription's, or none.
    QQuickItem *firstSubscriptionHeader();

    Harness &m_harness;
    AppController *m_app;
};

} // namespace tavrine
