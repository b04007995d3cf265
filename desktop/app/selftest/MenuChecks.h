// The menus behind a screen's icon buttons: each opens with entries, and
// every entry runs or opens a page.
#pragma once

#include <QString>

namespace tavrine {

class Harness;

class MenuChecks {
public:
    explicit MenuChecks(Harness &harness);

    // Every icon button with a menu on the screen shown, each entry tried
    // from a freshly opened menu.
    void checkMenus(const QString &area);

private:
    Harness &m_harness;
};

} // namespace tavrine
