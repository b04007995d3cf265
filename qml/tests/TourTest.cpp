// The screenshot tour, run for real under Xvfb: the main window with the
// stand-in controller walks its 26 steps and writes one picture per step.
// Each picture must be a real window picture: the window's size and more
// than a few distinct colours. TOUR_LANGUAGE and TOUR_THEME pick the
// variant; TOUR_KEEP names a folder to keep the pictures in.
#include "AppFonts.h"
#include "TextMenuFilter.h"
#include "WindowChrome.h"
#include "support/FakeApp.h"

#include <QDir>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickWindow>
#include <QRect>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tavrine;

class TourTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { AppFonts::load(); }
    void writesEveryPicture();
};

namespace {

const QStringList kPictures = {
    "00-servers-main.png",
    "01-settings-main.png",
    "02-settings-advanced.png",
    "03-settings-inbounds.png",
    "04-settings-subscriptions.png",
    "05-settings-interface.png",
    "06-settings-urlSchemes.png",
    "07-settings-reset.png",
    "08-settings-excludedRoutes.png",
    "09-settings-ping.png",
    "10-settings-perApp.png",
    "11-settings-routing.png",
    "12-routing-owner.png",
    "13-routing-profile.png",
    "14-routing-rules.png",
    "15-routing-list.png",
    "16-routing-tags.png",
    "17-statistics-main.png",
    "18-logs-main.png",
    "19-about-main.png",
    "20-settings-colors.png",
    "21-mix-main.png",
    "22-mix-colors.png",
    "23-add-main.png",
    "24-tray-main.png",
    "25-light-main.png",
};

int distinctColours(const QImage &image, int enough)
{
    QSet<QRgb> seen;
    for (int y = 0; y < image.height(); y += 2) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); x += 2) {
            seen.insert(line[x]);
            if (seen.size() >= enough)
                return enough;
        }
    }
    return seen.size();
}

// Points of the first picture (the servers section, neutral palette) and
// the colour each must have: the window around the panels, the rail, the
// open section's tile and the title strip.
struct Probe {
    QPoint at;
    const char *dark;
    const char *light;
    const char *what;
};

const Probe kFirstPicture[] = {
    {{5, 400}, "#0A0A0A", "#E7E7E7", "window left of the rail"},
    {{40, 400}, "#161616", "#F4F4F4", "rail"},
    {{77, 400}, "#0A0A0A", "#E7E7E7", "gap right of the 64-wide rail"},
    {{40, 33}, "#0A0A0A", "#E7E7E7", "title strip just above the rail"},
    {{40, 36}, "#161616", "#F4F4F4", "rail just below the 34-high strip"},
    {{20, 167}, "#3A3A3A", "#DDDDDD", "the servers tile"},
    {{500, 17}, "#0A0A0A", "#E7E7E7", "title strip"},
    {{5, 735}, "#0A0A0A", "#E7E7E7", "bottom gap"},
};

bool near(QColor got, QColor want)
{
    return qAbs(got.red() - want.red()) <= 2 && qAbs(got.green() - want.green()) <= 2
        && qAbs(got.blue() - want.blue()) <= 2;
}

} // namespace

void TourTest::writesEveryPicture()
{
    const QString language = qEnvironmentVariable("TOUR_LANGUAGE", QStringLiteral("ENGLISH"));
    const QString theme = qEnvironmentVariable("TOUR_THEME", QStringLiteral("DARK"));
    QTemporaryDir data;
    QTemporaryDir pictures;
    const QString keep = qEnvironmentVariable("TOUR_KEEP");
    const QString out = keep.isEmpty() ? pictures.path() : keep;
    QDir().mkpath(out);

    test::FakeApp app(data.filePath(QStringLiteral("settings.json")));
    app.settingsStore()->set(SettingsKey::Language, language);
    app.settingsStore()->set(SettingsKey::Theme, theme);
    app.settingsStore()->set(SettingsKey::DesktopOnboarded, true);
    app.put(QStringLiteral("hasData"), true);
    // The servers pictures show a long list: three subscriptions and the
    // hand-added servers, 1,000 servers in all.
    test::FakeServers *servers = app.servers();
    servers->put(QStringLiteral("empty"), false);
    servers->setRows(test::FakeServers::sampleRows(1000));
    // The statistics, logs and about pictures show values, not empty rows.
    app.put(QStringLiteral("trafficSummary"), QVariantMap {{QStringLiteral("today"), 734003200.0},
                                                           {QStringLiteral("month"), 12884901888.0},
                                                           {QStringLiteral("total"), 98784247808.0}});
    app.setProperty("logs", QVariantMap {{QStringLiteral("app"),
                                          QStringLiteral("[18.12 09:12:01] [INIT]: Tavrine starting, user\n"
                                                         "[18.12 09:12:02] [SUBSCRIPTION]: updating Provider\n"
                                                         "[18.12 09:12:03] [SUBSCRIPTION]: Provider: 24 servers\n"
                                                         "[18.12 09:12:09] [CORE]: connected to Amsterdam\n"
                                                         "[18.12 09:12:09] [TUN]: tunnel up")}});
    app.put(QStringLiteral("device"), QVariantMap {{QStringLiteral("hwid"), QStringLiteral("5c1e9a0b7d3f4e26")},
                                                   {QStringLiteral("os"), QStringLiteral("Linux")},
                                                   {QStringLiteral("osVersion"), QStringLiteral("Debian 12")},
                                                   {QStringLiteral("model"), QStringLiteral("Desktop")}});
    app.core()->put(QStringLiteral("engineVersion"), QStringLiteral("26.3.27"));
    WindowChrome chrome;
    test::FakeTray tray;
    TextMenuFilter textMenu;
    // Made after the objects it shows, so it goes first.
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlContext *context = engine.rootContext();
    context->setContextProperty(QStringLiteral("App"), &app);
    context->setContextProperty(QStringLiteral("Chrome"), &chrome);
    context->setContextProperty(QStringLiteral("Tray"), &tray);
    context->setContextProperty(QStringLiteral("TextMenu"), &textMenu);
    context->setContextProperty(QStringLiteral("grabDir"), out);
    context->setContextProperty(QStringLiteral("kitGallery"), true);
    context->setContextProperty(QStringLiteral("startHidden"), false);

    QSignalSpy quit(&app, &test::FakeApp::quitRequested);
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Tavrine/Main.qml")));
    QVERIFY2(component.isReady(), qPrintable(component.errorString()));
    // Quick enough for a test, slow enough for each step's slide to end.
    std::unique_ptr<QObject> root(component.createWithInitialProperties({{QStringLiteral("grabInterval"), 600}}));
    QVERIFY2(root, qPrintable(component.errorString()));
    auto *window = qobject_cast<QQuickWindow *>(root.get());
    QVERIFY(window);
    chrome.attach(window, true);

    QVERIFY(quit.wait(60000));
    QCOMPARE(app.settingsStore()->text(SettingsKey::Theme), theme);

    QStringList written = QDir(out).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    QCOMPARE(written, kPictures);
    const QSize expected = window->size() * window->devicePixelRatio();
    for (const QString &name : kPictures) {
        const QImage image(QDir(out).filePath(name));
        QVERIFY2(!image.isNull(), qPrintable(name));
        QCOMPARE(image.size(), expected);
        QVERIFY2(distinctColours(image.convertToFormat(QImage::Format_RGB32), 24) >= 24, qPrintable(name));
    }

    const QImage first(QDir(out).filePath(kPictures.first()));
    for (const Probe &probe : kFirstPicture) {
        const QColor want(theme == QLatin1String("DARK") ? probe.dark : probe.light);
        const QColor got = first.pixelColor(probe.at);
        QVERIFY2(near(got, want),
                 qPrintable(QStringLiteral("%1 at %2,%3 is %4, not %5")
                                .arg(QLatin1String(probe.what))
                                .arg(probe.at.x())
                                .arg(probe.at.y())
                                .arg(got.name(), want.name())));
    }

    // The colours page with a two-colour mix: the preview's name is drawn
    // through the gradient mask, which must reach the picture, not leave
    // the card's plain background where the name stands.
    const QImage mixed(QDir(out).filePath(QStringLiteral("22-mix-colors.png")));
    const QRect name(QPoint(138, 140), QSize(64, 20));
    QVERIFY2(distinctColours(mixed.copy(name).convertToFormat(QImage::Format_RGB32), 24) >= 24,
             "the preview's name is missing from the mix picture");

    // The list holds the servers: the first row's badge is Germany's flag,
    // its black, red and gold bands top to bottom.
    const struct {
        QPoint at;
        QColor colour;
    } bands[] = {{{139, 262}, QColor(0, 0, 0)}, {{139, 269}, QColor(0xDD, 0, 0)}, {{139, 276}, QColor(0xFF, 0xCE, 0)}};
    for (const auto &band : bands) {
        const QColor got = first.pixelColor(band.at);
        QVERIFY2(qAbs(got.red() - band.colour.red()) < 40 && qAbs(got.green() - band.colour.green()) < 40
                     && qAbs(got.blue() - band.colour.blue()) < 40,
                 qPrintable(QStringLiteral("flag band at %1,%2 is %3, not %4")
                                .arg(band.at.x())
                                .arg(band.at.y())
                                .arg(got.name(), band.colour.name())));
    }
}

QTEST_MAIN(TourTest)

#include "TourTest.moc"
