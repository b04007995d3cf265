// The tray item on a private session bus, against the test's own tray
// watcher and notification server (tray_bus_peer), read back with gdbus
// and a second connection.
#include "SessionBusTest.h"
#include "StatusNotifierItem.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace tavrine;
using tavrine::test::BusPeer;
using tavrine::test::gdbus;

namespace {

using StatusNotifierItemTest = test::SessionBusTest;

// A watcher on the bus is not enough: its answer about a host decides. The first row starts a peer
// too, but one that owns no watcher name.
TEST_F(StatusNotifierItemTest, HostAvailableOnlyWhenTheWatcherSaysSo)
{
    const struct {
        const char *what;
        QStringList peer;
        bool expected;
    } cases[] = {
        {"no watcher", {}, false},
        {"watcher without host", {"--watcher", "false"}, false},
        {"watcher with host", {"--watcher", "true"}, true},
    };
    for (const auto &c : cases) {
        // The peer ends with each round, which frees the watcher name before the next peer asks
        // for it.
        BusPeer peer(c.peer);
        ASSERT_TRUE(peer.ready()) << c.what;
        EXPECT_EQ(StatusNotifierItem::hostAvailable(), c.expected) << c.what;
    }
}

TEST_F(StatusNotifierItemTest, SilentWatcherCountsAsNoHostAfterTwoSeconds)
{
    // This peer accepts the question and sends no reply, so only the caller's own time limit can
    // end the call.
    BusPeer peer({"--watcher", "silent"});
    ASSERT_TRUE(peer.ready());
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(StatusNotifierItem::hostAvailable());
    // 100 ms below the two seconds, to allow for coarse timers.
    EXPECT_GE(clock.elapsed(), 1900);
}

TEST_F(StatusNotifierItemTest, ShowRegistersOnceAndAgainWithARestartedWatcher)
{
    auto watcher = std::make_unique<BusPeer>(QStringList {"--watcher", "true"});
    ASSERT_TRUE(watcher->ready());
    StatusNotifierItem item;
    EXPECT_EQ(item.serviceName(), QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(QCoreApplication::applicationPid()));
    item.show();
    // The second call must not register again; the 300 ms below give a duplicate time to show up.
    item.show();
    ASSERT_TRUE(watcher->waitFor("register "));
    EXPECT_EQ(watcher->lines(300), QStringList {"register " + item.serviceName()});
    EXPECT_TRUE(QDBusConnection::sessionBus().interface()->isServiceRegistered(item.serviceName()).value());

    // The desktop's tray restarts: a new watcher learns of the item.
    watcher.reset();
    // The old peer has to be gone first. A plain assignment would start the new one while the old
    // still owns the watcher name, and the new peer gives up after about two seconds.
    watcher = std::make_unique<BusPeer>(QStringList {"--watcher", "true"});
    ASSERT_TRUE(watcher->ready());
    EXPECT_TRUE(watcher->waitFor("register " + item.serviceName()));
}

TEST_F(StatusNotifierItemTest, IntrospectionShowsTheTypedInterface)
{
    TAVRINE_REQUIRE(::tavrine::test::hasProgram("/usr/bin/gdbus"), "gdbus (libglib2.0-bin)");
    StatusNotifierItem item;
    item.show();
    const test::Gdbus result = gdbus({"introspect", "--session", "--dest", item.serviceName(), "--object-path",
                                      "/StatusNotifierItem"});
    ASSERT_EQ(result.exitCode, 0) << qPrintable(result.out);
    // Pieces of text as gdbus prints them, its two spaces after "in" included. They are looked up
    // one by one, so their order here does not matter, but their spacing does.
    const QStringList expected = {
        "interface org.kde.StatusNotifierItem",
        "Activate(in  i x,",
        "SecondaryActivate(in  i x,",
        "ContextMenu(in  i x,",
        "Scroll(in  i delta,",
        "ProvideXdgActivationToken(in  s token);",
        "NewIcon();",
        "NewToolTip();",
        "NewStatus(s status);",
        "readonly s Category",
        "readonly s Id",
        "readonly s Title",
        "readonly s Status",
        "readonly i WindowId",
        "readonly s IconName",
        "readonly a(iiay) IconPixmap",
        "readonly a(iiay) OverlayIconPixmap",
        "readonly a(iiay) AttentionIconPixmap",
        "readonly s AttentionMovieName",
        "readonly (sa(iiay)ss) ToolTip",
        "readonly b ItemIsMenu",
        "readonly o Menu",
    };
    for (const QString &line : expected)
        EXPECT_TRUE(result.out.contains(line)) << qPrintable(line);

    const struct {
        const char *name;
        QVariant value;
    } values[] = {
        {"Category", QStringLiteral("ApplicationStatus")}, {"Id", QStringLiteral("tavrine")},
        {"Title", QStringLiteral("Tavrine")},              {"Status", QStringLiteral("Active")},
        {"WindowId", 0},                                   {"ItemIsMenu", false},
    };
    // The item answers on this thread while readItemProperty spins the event loop.
    for (const auto &v : values)
        EXPECT_EQ(test::readItemProperty(item.serviceName(), v.name), v.value) << v.name;
}

TEST_F(StatusNotifierItemTest, HostCallsBecomeSignals)
{
    StatusNotifierItem item;
    item.show();
    QSignalSpy activated(&item, &StatusNotifierItem::activated);
    QSignalSpy context(&item, &StatusNotifierItem::contextMenuRequested);

    // SecondaryActivate and ContextMenu share one spy, so each row is checked against the count
    // just before its call rather than a fixed total.
    const struct {
        const char *method;
        QStringList args;
        QSignalSpy *spy;
        QPoint at;
    } cases[] = {
        {"Activate", {"3", "4"}, &activated, {3, 4}},
        {"SecondaryActivate", {"5", "6"}, &context, {5, 6}},
        // (0, 0) is passed on; the tray decides what it means.
        {"ContextMenu", {"0", "0"}, &context, {0, 0}},
    };
    for (const auto &c : cases) {
        const int before = int(c.spy->count());
        EXPECT_EQ(callItem(c.method, c.args), 0) << c.method;
        // No wait is needed: the item handles the call on this thread while callItem runs the
        // event loop, and gdbus ends only after the reply.
        ASSERT_EQ(c.spy->count(), before + 1) << c.method;
        EXPECT_EQ(c.spy->last().first().toPoint(), c.at) << c.method;
    }
    // Scroll has to be answered without an error, yet raise neither signal: the totals stay at the
    // one activation and two menu requests from the rows above.
    EXPECT_EQ(callItem("Scroll", {"120", "vertical"}), 0);
    EXPECT_EQ(activated.count(), 1);
    EXPECT_EQ(context.count(), 2);
}

TEST_F(StatusNotifierItemTest, OnlyAShortPrintableActivationTokenReachesTheEnvironment)
{
    StatusNotifierItem item;
    item.show();
    const QString longest(512, QLatin1Char('t'));
    // The rows build on each other, so their order matters. An accepted token replaces the
    // variable and a refused one leaves it alone: after the 512-byte token is taken, each later
    // row still expects that token. The limit lies between 512 and 513 bytes.
    const struct {
        const char *what;
        QString token;
        QString expected;
    } cases[] = {
        {"plain token", "app_1-2.x:y", "app_1-2.x:y"},
        {"empty", "", ""},
        {"512 bytes", longest, longest},
        {"513 bytes", longest + "t", longest},
        {"a space", "a b", longest},
        {"a line feed", "a\nLD_PRELOAD=/tmp/x.so", longest},
        {"not ASCII", QStringLiteral("tok\u00e9n"), longest},
    };
    for (const auto &c : cases) {
        // gdbus reads a GVariant string literal: quote and escape it.
        QString literal = c.token;
        // Backslashes go first; otherwise those added for quotes and line feeds would be doubled
        // as well. A line feed ends up as the two characters \n, which gdbus turns back into one
        // byte.
        literal.replace("\\", "\\\\").replace("'", "\\'").replace("\n", "\\n");
        EXPECT_EQ(callItem("ProvideXdgActivationToken", {"'" + literal + "'"}), 0) << c.what;
        EXPECT_EQ(qEnvironmentVariable("XDG_ACTIVATION_TOKEN"), c.expected) << c.what;
    }
}

TEST_F(StatusNotifierItemTest, IconPixmapsComeInSixSizesAsBigEndianArgb)
{
    StatusNotifierItem item;
    // Twice as wide as high, so that a size which ignores the proportions would show: width 22
    // must give height 11, not 22.
    QImage red(64, 32, QImage::Format_ARGB32);
    red.fill(QColor(255, 0, 0));
    item.setIcon(red);
    item.show();
    const QVariant value = test::readItemProperty(item.serviceName(), "IconPixmap");
    // A list of structures arrives still packed, and the stream operator for SniPixmaps unpacks
    // it.
    ASSERT_TRUE(value.canConvert<QDBusArgument>());
    SniPixmaps pixmaps;
    value.value<QDBusArgument>() >> pixmaps;
    ASSERT_EQ(pixmaps.size(), 6);
    const QList<QSize> sizes = {{16, 8}, {22, 11}, {24, 12}, {32, 16}, {48, 24}, {64, 32}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(QSize(pixmaps[i].width, pixmaps[i].height), sizes[i]);
        // Four bytes for each pixel and no padding between rows: 16 x 8 makes 512 bytes.
        EXPECT_EQ(pixmaps[i].bytes.size(), sizes[i].width() * sizes[i].height() * 4);
    }
    // Alpha, red, green, blue, the highest byte first; copying the pixels from a little-endian
    // machine's memory would give 0000FFFF. The last entry has the size of the source image, so
    // scaling cannot have changed its colour.
    EXPECT_EQ(pixmaps[5].bytes.left(4), QByteArray::fromHex("FFFF0000"));

    QImage square(64, 64, QImage::Format_ARGB32);
    square.fill(Qt::transparent);
    // A new icon replaces the six pictures rather than adding to them, so the first is again 16
    // wide. This is read from the item directly, without the bus.
    item.setIcon(square);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(item.pixmaps()[i].width, item.pixmaps()[i].height);
    EXPECT_EQ(item.pixmaps()[0].width, 16);
}

TEST_F(StatusNotifierItemTest, IconAndToolTipAnnouncedOnlyOnceShownAndOnlyOnChange)
{
    // Without arguments the peer owns no names and only logs the signals of tray items.
    BusPeer observer({});
    ASSERT_TRUE(observer.ready());
    StatusNotifierItem item;
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(Qt::white);
    item.setIcon(image);
    item.setToolTip("Tavrine");
    item.show();
    // Neither the values set before show() nor show() itself may send a signal; the 300 ms let a
    // late one arrive.
    EXPECT_EQ(observer.lines(300), QStringList());

    // The same picture given twice is expected to be announced twice, while the tool tip is
    // compared with its old text: the first call below is silent and the second is announced.
    item.setIcon(image);
    item.setIcon(image);
    item.setToolTip("Tavrine");
    item.setToolTip("Tavrine — Berlin");
    // Messages of one sender arrive in order, so once the tool tip's signal is here both icon
    // signals are as well.
    ASSERT_TRUE(observer.waitFor("signal NewToolTip"));
    EXPECT_EQ(observer.lines(300), (QStringList {"signal NewIcon", "signal NewIcon", "signal NewToolTip"}));
}

TEST_F(StatusNotifierItemTest, ToolTipSplitsAtTheFirstLineFeedAndEscapesTheDescription)
{
    StatusNotifierItem item;
    // Only the first line feed splits; a second one stays in the description. The title is passed
    // on as it is, while the description has its markup characters escaped, as the last row shows
    // with & left bare in one and turned into &amp; in the other.
    const struct {
        QString text;
        QString title;
        QString description;
    } cases[] = {
        {"one line", "one line", ""},
        {"first\nsecond\nthird", "first", "second\nthird"},
        {"\nno title", "", "no title"},
        {"a & b\n<b>R&D</b> > 1", "a & b", "&lt;b&gt;R&amp;D&lt;/b&gt; &gt; 1"},
    };
    for (const auto &c : cases) {
        item.setToolTip(c.text);
        const SniToolTip tip = item.dbusToolTip();
        EXPECT_EQ(tip.title, c.title) << qPrintable(c.text);
        EXPECT_EQ(tip.description, c.description) << qPrintable(c.text);
        EXPECT_TRUE(tip.iconName.isEmpty());
        EXPECT_TRUE(tip.pixmaps.isEmpty());
    }

    // The same over the bus, in its (sa(iiay)ss) form.
    item.show();
    // The loop leaves its last row set, and that is the text the bus has to return.
    const QVariant value = test::readItemProperty(item.serviceName(), "ToolTip");
    ASSERT_TRUE(value.canConvert<QDBusArgument>());
    SniToolTip read;
    value.value<QDBusArgument>() >> read;
    EXPECT_EQ(read.title, "a & b");
    EXPECT_EQ(read.description, "&lt;b&gt;R&amp;D&lt;/b&gt; &gt; 1");
}

TEST_F(StatusNotifierItemTest, NotifySendsEightArgumentsAndEscapesOnlyForMarkupServers)
{
    // The two servers differ only in whether they list body-markup among their capabilities. One
    // that does would read the tags in the body as formatting, so it must get them escaped; the
    // plain one would show the escapes literally.
    const struct {
        const char *server;
        QString body;
    } cases[] = {
        {"plain", "Sub <b>&</b>"},
        {"markup", "Sub &lt;b&gt;&amp;&lt;/b&gt;"},
    };
    for (const auto &c : cases) {
        BusPeer server({"--notifications", c.server});
        ASSERT_TRUE(server.ready());
        StatusNotifierItem item;
        // The item is never shown here: notifications do not depend on it being in the tray.
        item.notify("Updated", "Sub <b>&</b>");
        ASSERT_TRUE(server.waitFor("notify ")) << c.server;
        const QString line = server.lines().constFirst();
        const QStringList parts = line.split(' ');
        EXPECT_EQ(parts.value(1), "susssasa{sv}i") << c.server;
        // Everything from the third field on, because the JSON itself contains spaces; the split
        // above serves only to get the signature.
        const QJsonArray args = QJsonDocument::fromJson(line.section(' ', 2).toUtf8()).array();
        ASSERT_EQ(args.size(), 8) << c.server;
        EXPECT_EQ(args[0].toString(), "Tavrine");
        // 0 means that no earlier notification is replaced, and the -1 at the end leaves the
        // display time to the server.
        EXPECT_EQ(args[1].toInt(), 0);
        EXPECT_EQ(args[2].toString(), "tavrine");
        EXPECT_EQ(args[3].toString(), "Updated");
        EXPECT_EQ(args[4].toString(), c.body) << c.server;
        EXPECT_EQ(args[5].toArray().size(), 0);
        EXPECT_EQ(args[6].toObject(), (QJsonObject {{"desktop-entry", "tavrine"}}));
        EXPECT_EQ(args[7].toInt(), -1);
    }
}

} // namespace
