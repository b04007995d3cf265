// With a session bus address that nobody answers (set, so that nothing
// is started in its place) the tray finds no host and uses the plain icon.
#include "StatusNotifierItem.h"
#include "Tray.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tavrine;

namespace {

class TrayNoBusTest : public testing::Test {
protected:
    static inline std::unique_ptr<QTemporaryDir> dir;
    static void SetUpTestSuite()
    {
        dir = std::make_unique<QTemporaryDir>();
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir->filePath("dead_bus").toUtf8());
    }
};

TEST_F(TrayNoBusTest, NoBusMeansNoHostAndTheFallbackIcon)
{
    EXPECT_FALSE(StatusNotifierItem::hostAvailable());
    Tray tray;
    EXPECT_EQ(tray.item(), nullptr);
    EXPECT_TRUE(tray.fallbackIcon().isVisible());
    // Notifications go to the plain icon's balloon; nothing fails.
    tray.notify("Title", "Text");
}

} // namespace
