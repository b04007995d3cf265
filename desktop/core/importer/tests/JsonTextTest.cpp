// JSON written straight must be the text the document writer gives for the
// same values, byte for byte: stored configurations are compared as text.
#include "importer/JsonText.h"
#include "importer/ManualLinks.h"
#include "TestPrinters.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace tavrine;

namespace {

QString documentText(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

} // namespace

TEST(JsonText, StringsAreEscapedAsTheDocumentWriterEscapesThem)
{
    QString every;
    for (char16_t u = 0; u < 0x80; ++u)
        every += QChar(u);
    const QString texts[] = {
        QString(),
        every,
        QStringLiteral("Сервер ✓ 🇩🇪"),
        QString(QChar(0xD800)) + u'x' + QChar(0xDC01) + QChar(0xDBFF), // halves of pairs alone
        QStringLiteral("\u2028\uFEFF\uFFFF"),
    };
    for (const QString &text : texts) {
        SCOPED_TRACE(text.toStdString());
        const QJsonObject o {{"k", text}};
        EXPECT_EQ(jsontext::Object().text(QLatin1String("k"), text).json(), documentText(o));
    }
}

TEST(JsonText, MembersComeInTheDocumentWritersOrder)
{
    jsontext::Object o;
    o.number(QLatin1String("b"), -7)
        .flag(QLatin1String("aB"), false)
        .text(QLatin1String("_"), u"x")
        .raw(QLatin1String("a"), jsontext::numbers({1, 255}))
        .raw(QLatin1String("B"), jsontext::strings({QStringLiteral("p"), QStringLiteral("q")}))
        .object(QLatin1String("ab"), jsontext::Object().flag(QLatin1String("z"), true));
    const QJsonObject expected {{"b", -7},
                                {"aB", false},
                                {"_", "x"},
                                {"a", QJsonArray {1, 255}},
                                {"B", QJsonArray {"p", "q"}},
                                {"ab", QJsonObject {{"z", true}}}};
    EXPECT_EQ(o.json(), documentText(expected));
}

TEST(JsonText, LinkConfigurationsAreInTheDocumentWritersForm)
{
    const char *links[] = {
        "hysteria2://p%22a%5Css@[2001:db8::1]:443,5000-6000/?sni=s&fp=chrome&alpn=h3,h2&insecure=1"
        "&pinSHA256=AB:cd&obfs=salamander&obfs-password=o&hop-interval=10s#%E2%9C%93%20N",
        "hy2://x@h.example",
        "socks://dXNlcjpwYXNz@s.example:1080#S",
        "socks5://s.example:1080",
        "wireguard://PRIV%2Bkey=@[2001:db8::1]:51820?PublicKey=PUB&psk=PSK&reserved=1,2,3&mtu=1280#WG",
        "wg://k@w.example:51820?publickey=P&reserved=AQID&address=10.0.0.2/32,fd00::2/128",
    };
    for (const char *link : links) {
        SCOPED_TRACE(link);
        const auto server = ManualLinks::server(QString::fromUtf8(link));
        ASSERT_TRUE(server);
        const QJsonDocument read = QJsonDocument::fromJson(server->engineJson.toUtf8());
        ASSERT_TRUE(read.isObject()) << server->engineJson.toStdString();
        EXPECT_EQ(server->engineJson, documentText(read.object()));
    }
}
