/*
 * Checks the icon lookup against real files in a temporary folder. The fixture points the home and
 * XDG variables into that folder, the tests write flat-coloured icons there, and the colour or
 * path that comes back shows which file won. Folder order, file order, the image for a path, the
 * size and the fallback glyph are covered in turn.
 */
#include "AppIconProvider.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tavrine;
using tavrine::test::EnvOverride;

namespace {

// A private home, data home and one "system" data folder; every icon is a
// flat colour so the test can tell which file was read.
class AppIconTest : public testing::Test {
protected:
    AppIconTest()
        : home("HOME", root.path().toUtf8() + "/home")
        , dataHome("XDG_DATA_HOME", root.path().toUtf8() + "/home/.local/share")
        , dataDirs("XDG_DATA_DIRS", root.path().toUtf8() + "/system")
    { }

    QString homeData() const { return root.path() + QStringLiteral("/home/.local/share"); }
    QString system() const { return root.path() + QStringLiteral("/system"); }

    // The ASSERT needs a void function and leaves only this helper, not the test that called it.
    static void writeIcon(const QString &path, QColor color, QSize size = {16, 16})
    {
        // QImage::save() does not create missing folders.
        QDir().mkpath(QFileInfo(path).path());
        QImage image(size, QImage::Format_ARGB32);
        image.fill(color);
        ASSERT_TRUE(image.save(path));
    }

    static QString hicolor(const QString &folder, const QString &size, const QString &file)
    {
        return folder + QStringLiteral("/icons/hicolor/") + size + QStringLiteral("/apps/") + file;
    }

    // In a flat-coloured icon the centre keeps its colour through scaling. A null image gives an
    // invalid QColor, which matches none of the expected colours.
    QColor centreOf(const QString &id, QSize requested = {32, 32}, QSize *size = nullptr)
    {
        QSize got;
        const QImage image = provider.requestImage(id, &got, requested);
        if (size)
            *size = got;
        return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
    }

    // Must stay the first member: the overrides below take their values from its path while being
    // constructed, and they are destroyed before it.
    QTemporaryDir root;
    EnvOverride home;
    EnvOverride dataHome;
    EnvOverride dataDirs;
    AppIconProvider provider;
};

TEST_F(AppIconTest, FoldersInSearchOrder)
{
    struct Case {
        std::optional<QByteArray> dataHome;
        std::optional<QByteArray> dataDirs;
        QStringList middle; // between the data home and the two flatpak folders
    };
    const QString h = root.path() + QStringLiteral("/home");
    // An unset variable brings in the default folders. "/a::/b" has an empty part between its
    // colons, which must not become a folder.
    const Case cases[] = {
        {std::nullopt, std::nullopt, {"/usr/local/share", "/usr/share"}},
        {"/dh", "/a::/b", {"/a", "/b"}},
        {"/dh", "", {}},
    };
    for (const Case &c : cases) {
        // Hides the fixture's member of the same name and changes XDG_DATA_HOME, not HOME; the
        // expected flatpak folder therefore stays under the fixture's home in every case.
        EnvOverride home("XDG_DATA_HOME", c.dataHome);
        EnvOverride dirs("XDG_DATA_DIRS", c.dataDirs);
        QStringList expected {c.dataHome ? QString::fromUtf8(*c.dataHome) : h + "/.local/share"};
        expected << c.middle << h + "/.local/share/flatpak/exports/share"
                 << "/var/lib/flatpak/exports/share";
        EXPECT_EQ(iconFolders(), expected) << c.dataDirs.value_or("(unset)").constData();
    }
}

TEST_F(AppIconTest, FirstFileInFolderSizeAndExtensionOrder)
{
    // The larger icon is written first, so neither size nor age of the file can explain why
    // 128x128 wins.
    writeIcon(hicolor(homeData(), "256x256", "viewer.png"), Qt::blue);
    writeIcon(hicolor(homeData(), "128x128", "viewer.png"), Qt::red);
    writeIcon(hicolor(system(), "128x128", "viewer.png"), Qt::green);
    EXPECT_EQ(findIcon("viewer"), hicolor(homeData(), "128x128", "viewer.png"));

    // Pixmaps come after every hicolor size of the same folder, but before
    // any later folder.
    writeIcon(homeData() + "/pixmaps/editor.png", Qt::red);
    writeIcon(hicolor(homeData(), "48x48", "editor.png"), Qt::blue);
    writeIcon(hicolor(system(), "128x128", "editor.png"), Qt::green);
    // The 48x48 icon beats both the pixmap beside it and the bigger icon in the system folder.
    EXPECT_EQ(findIcon("editor"), hicolor(homeData(), "48x48", "editor.png"));

    writeIcon(system() + "/pixmaps/player.png", Qt::red);
    EXPECT_EQ(findIcon("player"), system() + "/pixmaps/player.png");

    QDir().mkpath(hicolor(system(), "scalable", ""));
    // Written by hand as text; findIcon() only checks that the file exists.
    QFile svg(hicolor(system(), "scalable", "drawing.svg"));
    ASSERT_TRUE(svg.open(QIODevice::WriteOnly));
    svg.write("<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8'/>");
    svg.close();
    EXPECT_EQ(findIcon("drawing"), svg.fileName());

    EXPECT_EQ(findIcon(""), QString());
    EXPECT_EQ(findIcon("missing"), QString());
}

TEST_F(AppIconTest, ImageForProgramPath)
{
    writeIcon(hicolor(system(), "64x64", "viewer.png"), Qt::red);
    // Same size in both folders, so blue proves that the data home is searched before the system
    // folder.
    writeIcon(hicolor(homeData(), "64x64", "viewer.png"), Qt::blue);
    EXPECT_EQ(centreOf("%2Fusr%2Fbin%2Fviewer"), QColor(Qt::blue));
    // Capitals in the file name find the lower-case icon on a second try.
    EXPECT_EQ(centreOf("%2Fopt%2FViewer"), QColor(Qt::blue));
}

TEST_F(AppIconTest, RequestedSizeMakesASquare)
{
    // Twice as wide as high, so a result that kept the proportions would fail the size check.
    writeIcon(hicolor(homeData(), "128x128", "wide.png"), Qt::red, {256, 128});
    struct Case {
        QSize requested;
        QSize expected;
    };
    // The width alone counts: 48x24 gives 48x48. Widths of 0 and -1 are below 1 and give the
    // default of 32.
    const Case cases[] = {{{0, 0}, {32, 32}}, {{48, 24}, {48, 48}}, {{32, 32}, {32, 32}}, {{-1, -1}, {32, 32}}};
    for (const Case &c : cases) {
        QSize size;
        EXPECT_EQ(centreOf("%2Fusr%2Fbin%2Fwide", c.requested, &size), QColor(Qt::red));
        EXPECT_EQ(size, c.expected) << c.requested.width() << "x" << c.requested.height();
    }
}

TEST_F(AppIconTest, ProgramsWithoutIconGetTheGenericGlyph)
{
    // An XPM in a pixmaps folder is not an icon the lookup knows.
    QDir().mkpath(system() + "/pixmaps");
    QFile xpm(system() + "/pixmaps/old.xpm");
    ASSERT_TRUE(xpm.open(QIODevice::WriteOnly));
    xpm.close();

    // Three ways to find nothing: an empty id, a path ending in a slash, whose file name is empty,
    // and a program that has only the XPM.
    for (const QString &id : {QString(), QStringLiteral("%2Fusr%2Fbin%2F"), QStringLiteral("%2Fusr%2Fbin%2Fold")}) {
        QSize size;
        const QImage image = provider.requestImage(id, &size, QSize(64, 64));
        ASSERT_FALSE(image.isNull()) << id.toStdString();
        EXPECT_EQ(size, QSize(64, 64));
        // The glyph's grey strokes, nothing else opaque.
        bool grey = false;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Partly transparent pixels, such as smoothed edges, are left out of the colour
                // check. The flag makes sure that at least one opaque pixel was seen, so a blank
                // image fails.
                if (c.alpha() == 255) {
                    EXPECT_EQ(c, QColor(0x9A, 0x9A, 0x9A));
                    grey = true;
                }
            }
        }
        EXPECT_TRUE(grey) << id.toStdString();
    }
}

} // namespace
