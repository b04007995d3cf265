/*
 * Exercises WindowChrome on its own and with plain QWindows, covering its fixed sizes, its change
 * signal, its window actions and its native event filter.
 */
#include "WindowChrome.h"

#include <QSignalSpy>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

using namespace tavrine;

TEST(WindowChrome, StripSizesAreFixed)
{
    WindowChrome chrome;
    // Read by property name, the way the interface reaches it, so a renamed property fails here
    // too.
    EXPECT_EQ(chrome.property("titleHeight").toInt(), 34);
    EXPECT_EQ(chrome.property("buttonWidth").toInt(), 46);
    EXPECT_FALSE(chrome.systemFrame());
}

TEST(WindowChrome, SystemFrameAnnouncesOnlyChanges)
{
    WindowChrome chrome;
    QSignalSpy changed(&chrome, &WindowChrome::systemFrameChanged);
    chrome.setSystemFrame(true);
    // Repeating the same value must stay silent, which is why the count below is 1 and not 2.
    chrome.setSystemFrame(true);
    EXPECT_TRUE(chrome.property("systemFrame").toBool());
    EXPECT_EQ(changed.count(), 1);
    chrome.setSystemFrame(false);
    EXPECT_EQ(changed.count(), 2);
}

TEST(WindowChrome, ActionsWithoutWindowDoNothing)
{
    WindowChrome chrome;
    chrome.minimize();
    chrome.toggleMaximized();
    EXPECT_EQ(chrome.window(), nullptr);
}

TEST(WindowChrome, ToggleMaximizedTwiceReturnsToNormal)
{
    QWindow window;
    window.resize(400, 300);
    window.show();
    WindowChrome chrome;
    chrome.attach(&window, true);

    chrome.toggleMaximized();
    EXPECT_TRUE(window.windowStates() & Qt::WindowMaximized);
    chrome.toggleMaximized();
    EXPECT_EQ(window.windowStates(), Qt::WindowNoState);
}

TEST(WindowChrome, MinimizeActsOnTheAttachedWindow)
{
    QWindow window;
    window.show();
    WindowChrome chrome;
    // Attached with false here and true elsewhere; minimising works the same either way.
    chrome.attach(&window, false);
    chrome.minimize();
    EXPECT_TRUE(window.windowStates() & Qt::WindowMinimized);
}

TEST(WindowChrome, ForgetsADestroyedWindow)
{
    WindowChrome chrome;
    {
        QWindow window;
        chrome.attach(&window, true);
    }
    // The window died at the end of the inner block, and the QPointer turned null with it, so the
    // next call finds nothing to act on.
    EXPECT_EQ(chrome.window(), nullptr);
    chrome.toggleMaximized();
}

TEST(WindowChrome, LeavesNativeEventsAlone)
{
    WindowChrome chrome;
    // A non-zero start value would reveal a write through the result pointer.
    qintptr result = 7;
    EXPECT_FALSE(chrome.nativeEventFilter("xcb_generic_event_t", nullptr, &result));
    EXPECT_EQ(result, 7);
}
