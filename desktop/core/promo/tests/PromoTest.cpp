// The promotion cards: which cards of a promo.json this build shows, the
// cache names of their pictures, and refreshes from a loopback HTTPS
// promotion folder into a cache that keeps what an earlier refresh stored.
#include "promo/Promo.h"

#include "HttpPeer.h"
#include "TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTest>
#include <gtest/gtest.h>

using namespace tavrine;
using namespace tavrine::test;

namespace {

QStringList urls(const QList<Promo::Card> &cards)
{
    QStringList out;
    for (const Promo::Card &card : cards)
        out << card.url;
    return out;
}

// Each case feeds a whole promo.json to parse() and compares the addresses that survive. EXPECT
// lets the remaining cases run after a failure, and the case name tells them apart.
TEST(PromoParse, WhichCardsShow)
{
    const struct {
        const char *name;
        const char *json;
        QStringList urls;
    } cases[] = {
        {"hidden by false", R"({"show":false,"cards":[{"url":"https://a"}]})", {}},
        {"hidden by 0", R"({"show":0,"cards":[{"url":"https://a"}]})", {}},
        {"a text shows", R"({"show":"no","cards":[{"url":"https://a"}]})", {"https://a"}},
        {"not an object", R"([{"url":"https://a"}])", {}},
        {"platforms",
         R"({"cards":[{"url":"https://none","platforms":[]},{"url":"https://text","platforms":"windows"},
                      {"url":"https://caps","platforms":["WINDOWS","LINUX"]},{"url":"https://other","platforms":["macos"]}]})",
         {"https://text", "https://caps"}},
        {"schemes",
         R"J({"cards":[{"url":"http://plain"},{"url":"HTTPS://caps"},{"url":" tg://resolve?domain=x "},
                      {"url":"javascript:alert(1)"},{"show":0,"url":"https://off"},"text",{}]})J",
         {"tg://resolve?domain=x"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(urls(Promo::parse(c.json, Promo::Platform)), c.urls) << c.name;
}

TEST(PromoParse, MarksColoursAndTexts)
{
    const QList<Promo::Card> cards = Promo::parse(
        R"({"cards":[
            {"url":"https://a","icon":" TeleGram ","color":"#abc","title":"  ","subtitle":{"EN":"Hi","ru":"  "}},
            {"url":"https://b","icon":"pic.webp","color":["12345","#11223344","fffffg"," 0A0B0C "],
             "title":{"en":"One","":"Any"}}]})",
        Promo::Platform);
    ASSERT_EQ(cards.size(), 2);
    EXPECT_EQ(cards[0].mark, QStringLiteral("telegram"));
    EXPECT_EQ(cards[0].icon, QString());
    EXPECT_EQ(cards[0].colors, QStringList {QStringLiteral("#AABBCC")});
    EXPECT_TRUE(cards[0].title.isEmpty());
    EXPECT_EQ(cards[0].subtitle, (QVariantMap {{QStringLiteral("en"), QStringLiteral("Hi")}}));
    EXPECT_EQ(cards[1].mark, QString());
    EXPECT_EQ(cards[1].icon, QStringLiteral("pic.webp"));
    // "12345" has five digits and "fffffg" a letter outside hex, so two of the four entries
    // remain; eight digits pass without being shortened.
    EXPECT_EQ(cards[1].colors, (QStringList {QStringLiteral("#11223344"), QStringLiteral("#0A0B0C")}));
    EXPECT_EQ(cards[1].title.value(QString()).toString(), QStringLiteral("Any"));
}

TEST(PromoParse, PictureCacheNames)
{
    const struct {
        const char *icon;
        const char *extension;
    } cases[] = {
        {"pic.PNG", "png"},
        {"https://cdn.example/a/b.jpeg?size=2", "jpeg"},
        {"long.webpx", "png"},
        {"none", "png"},
        {"odd.p_g", "png"},
        {"space.a%20b", "png"},
        {"https://cdn.example/x.gif%2F..%2Fsh", "png"},
    };
    // The extension falls back to png for "webpx", five characters against a limit of four, and
    // for "p_g", whose underscore is not allowed. In the last case %2F decodes to slashes, so the
    // file name is "sh", which has no suffix.
    for (const auto &c : cases) {
        const QString icon = QString::fromUtf8(c.icon);
        const QString hash = QString::fromLatin1(
            QCryptographicHash::hash(icon.toUtf8(), QCryptographicHash::Sha1).toHex().left(16));
        EXPECT_EQ(Promo::iconPath(QStringLiteral("/c"), icon),
                  QStringLiteral("/c/icon-") + hash + QLatin1Char('.') + QLatin1String(c.extension))
            << c.icon;
    }
}

// Runs a real Promo against a loopback HTTPS server and a temporary cache. Members are destroyed
// in reverse order: promo goes before the peer it talks to, and the peer before files, which its
// handler reads. cache is built from data and has to follow it.
class PromoRefresh : public testing::Test {
protected:

    void SetUp() override
    {
        peer = std::make_unique<HttpPeer>(
            [this](const HttpRequest &request) {
                // Looked up at each request and by path alone, so a test may change files between
                // refreshes and the list's time query does not matter.
                const auto found = files.constFind(request.url.path());
                return found == files.constEnd() ? HttpAnswer {404, "missing"} : found.value();
            },
            &trustedCertificate());
        promo = std::make_unique<Promo>(cache);
        // Replaces any folder taken from the build, so requests go to the peer. The trailing slash
        // is needed because fetch() appends the name directly.
        promo->bases = {QStringLiteral("https://127.0.0.1:%1/updates/promo/").arg(peer->port())};
    }

    void refreshAndWait()
    {
        QSignalSpy loaded(promo.get(), &Promo::changed);
        promo->refresh();
        promo->refresh(); // ignored while the first runs
        // finish() clears the flag and reloads the cards in one call, so the cards are up to date
        // when the wait ends.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !promo->busy(); }, 20000));
    }

    QVariantMap card(int index) const { return promo->cards().value(index).toMap(); }

    TempDataDir data;
    QString cache = data.file(QStringLiteral("promo"));
    QHash<QString, HttpAnswer> files;
    std::unique_ptr<HttpPeer> peer;
    std::unique_ptr<Promo> promo;
};

// Three refreshes share one cache: the first fills it, the second gets the same bytes, the third a
// changed picture under the same name.
TEST_F(PromoRefresh, PicturesAreCachedAndKeptWhenUnchanged)
{
    const QByteArray list = R"({"cards":[{"url":"https://a","icon":"a.png"},{"url":"https://b","icon":"a.png"},
                                         {"url":"https://c","icon":"vk"}]})";
    files.insert(QStringLiteral("/updates/promo/promo.json"), HttpAnswer {200, list});
    files.insert(QStringLiteral("/updates/promo/a.png"), HttpAnswer {200, "picture one", "image/png"});
    QDir().mkpath(cache);
    writeFile(cache + QStringLiteral("/icon-stale.png"), "old");
    // The leading dot keeps this file out of the directory listing that finish() cleans, unlike
    // icon-stale.png, which no card names.
    writeFile(cache + QStringLiteral("/.keep"), "hidden");

    refreshAndWait();
    int listRequests = 0, pictureRequests = 0;
    for (const HttpRequest &request : peer->requests()) {
        listRequests += request.url.path().endsWith(QStringLiteral("promo.json")) ? 1 : 0;
        pictureRequests += request.url.path().endsWith(QStringLiteral("a.png")) ? 1 : 0;
    }
    // A count of two would mean that the second refresh() in refreshAndWait() was not ignored.
    EXPECT_EQ(listRequests, 1);
    EXPECT_EQ(pictureRequests, 1) << "two cards, one picture";
    ASSERT_EQ(promo->cards().size(), 3);
    const QString image = card(0).value(QStringLiteral("image")).toString();
    EXPECT_TRUE(image.startsWith(QStringLiteral("file://"))) << image.toStdString();
    EXPECT_EQ(card(1).value(QStringLiteral("image")), image);
    EXPECT_EQ(card(2).value(QStringLiteral("mark")).toString(), QStringLiteral("vk"));
    EXPECT_EQ(readFile(cache + QStringLiteral("/promo.json")), list);
    EXPECT_FALSE(QFile::exists(cache + QStringLiteral("/icon-stale.png")));
    EXPECT_TRUE(QFile::exists(cache + QStringLiteral("/.keep")));

    // The pause gives any rewrite of the file a later time in milliseconds, so the equal URL below
    // shows that nothing was rewritten.
    QTest::qWait(20);
    refreshAndWait();
    EXPECT_EQ(card(0).value(QStringLiteral("image")).toString(), image) << "same bytes, same modification time";

    files.insert(QStringLiteral("/updates/promo/a.png"), HttpAnswer {200, "picture two", "image/png"});
    QTest::qWait(20);
    refreshAndWait();
    EXPECT_NE(card(0).value(QStringLiteral("image")).toString(), image);
}

// gone.png is not in files, so the peer answers 404; the callback logs that and still counts down
// to finish().
TEST_F(PromoRefresh, AFailedPictureStillStoresTheList)
{
    files.insert(QStringLiteral("/updates/promo/promo.json"),
                 HttpAnswer {200, R"({"cards":[{"url":"https://a","icon":"gone.png"}]})"});
    refreshAndWait();
    ASSERT_EQ(promo->cards().size(), 1);
    EXPECT_EQ(card(0).value(QStringLiteral("image")).toString(), QString());
    EXPECT_TRUE(QFile::exists(cache + QStringLiteral("/promo.json")));

    // A later list that is not JSON changes nothing.
    files.insert(QStringLiteral("/updates/promo/promo.json"), HttpAnswer {200, "<html>"});
    refreshAndWait();
    EXPECT_EQ(promo->cards().size(), 1);

    // A new object reads the cache before any network access.
    Promo fromCache(cache);
    // Still one card, as the HTML answer was turned away before anything reached the disk.
    EXPECT_EQ(fromCache.cards().size(), 1);
}

TEST_F(PromoRefresh, WithoutAFolderOnlyTheCacheShows)
{
    files.insert(QStringLiteral("/updates/promo/promo.json"), HttpAnswer {200, R"({"cards":[{"url":"https://a"}]})"});
    promo->bases.clear();
    // With no folder, refresh() returns before it sets m_busy, so the flag can be checked right
    // away.
    promo->refresh();
    EXPECT_FALSE(promo->busy());
    // Gives a stray request time to arrive before the peer's record is checked.
    QTest::qWait(200);
    EXPECT_TRUE(peer->requests().isEmpty());
    EXPECT_TRUE(promo->cards().isEmpty());
}

} // namespace
