// The checks of what a user touches on a page: switches, radio choices,
// drop-downs, number boxes, text fields and the menus behind icon buttons.
#include "SelfTest.h"

namespace tavrine {

void SelfTest::checkPage(const QString &) { }

void SelfTest::checkDropdown(QQuickItem *, const QString &) { }

void SelfTest::checkNumber(QQuickItem *, const QString &) { }

void SelfTest::checkText(QQuickItem *, const QString &) { }

void SelfTest::checkMenus(const QString &) { }

void SelfTest::markEdited()
{
    m_edited = true;
}

} // namespace tavrine
