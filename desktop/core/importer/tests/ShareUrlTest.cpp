#include "importer/Base64Text.h"
#include "importer/ShareUrl.h"
#include "TestPrinters.h"

#include <gtest/gtest.h>

using namespace tavrine;

namespace {

struct UrlCase {
    const char *link;
    bool ok;
    const char *userInfo = "";
    const char *host = "";
    int port = 0;
    const char *path = "";
    const char *fragment = "";
};

TEST(ShareUrl, ReadsAuthorityPathAndFragment)
{
    const UrlCase cases[] = {
        {"vless://id@host.example:443", true, "id", "host.example", 443},
        {"VLESS://id@h:1", true, "id", "h", 1},
        // The last "@" splits: a percent-encoded and a literal "@" stay in the user part.
        {"trojan://a%40b@c@h:8443", true, "a@b@c", "h", 8443},
        {"vless://id@[2001:db8::1]:443", true, "id", "2001:db8::1", 443},
        {"vless://id@[2001:db8::1:443", false},
        {"vless://id@[2001:db8::1]", false},
        {"vless://id@host", false},
        {"vless://id@host:abc", false},
        {"vless://id@:443", false},
        {"vless://id@host:", false},
        {"://id@host:443", false},
        {"no link at all", false},
        // No range test here: the share-link parser judges ports.
        {"vless://id@host:0", true, "id", "host", 0},
        {"vless://id@host:70000", true, "id", "host", 70000},
        {"vless://id@host:99999999999", false},
        {"vless://host:443", true, "", "host", 443},
        {"vless://id@host:443/some/path?x=1#name", true, "id", "host", 443, "/some/path", "name"},
        // "?" inside the fragment belongs to it; "/" in the query is the query's.
        {"vless://id@host:443?a=b/c#frag?x", true, "id", "host", 443, "", "frag?x"},
        // A user part holding "/" (standard base64, raw passwords) is read.
        {"ss://YWVzLTEyOC1nY206cGE/c3M=@host:8388#n", true, "YWVzLTEyOC1nY206cGE/c3M=", "host", 8388, "", "n"},
        {"trojan://pa/ss@host:443/p", true, "pa/ss", "host", 443, "/p"},
        // What precedes the "/" reads as a host and port: the path's "@" is
        // no user part.
        {"trojan://a:1/b@host:443", true, "", "a", 1, "/b@host:443"},
        {"vless://host:443/x@evil.com:80", true, "", "host", 443, "/x@evil.com:80"},
        {"vless://[2001:db8::1]:443/x@evil.com:80", true, "", "2001:db8::1", 443, "/x@evil.com:80"},
        {"trojan://x@y/z@host:443", true, "x@y/z", "host", 443},
        // The "@" stretch after the last "/" holds no host: the one before it does.
        {"trojan://a/b@h:1/c@@d", true, "a/b", "h", 1, "/c@@d"},
        {"ss://4a/8@@:43", false},
        // A path that holds "@" after a plain authority keeps the authority.
        {"vless://host:443/a@b", true, "", "host", 443, "/a@b"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.link);
        const auto url = ShareUrl::parse(QString::fromUtf8(c.link));
        ASSERT_EQ(url.has_value(), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(url->userInfo, QString::fromUtf8(c.userInfo));
        EXPECT_EQ(url->host, QString::fromUtf8(c.host));
        EXPECT_EQ(url->port, c.port);
        EXPECT_EQ(url->path, QString::fromUtf8(c.path));
        EXPECT_EQ(url->fragment, QString::fromUtf8(c.fragment));
    }
}

TEST(ShareUrl, QueryRules)
{
    const auto url = ShareUrl::parse(QStringLiteral("vless://id@h:1?flag&k=1&k=2&v=a=b&p=x+y%2Bz%20w&&#a+b%20c"));
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, QStringLiteral("vless"));
    EXPECT_EQ(url->query.value(QStringLiteral("flag"), QStringLiteral("missing")), QString());
    EXPECT_EQ(url->query.value(QStringLiteral("k")), QStringLiteral("2"));
    EXPECT_EQ(url->query.value(QStringLiteral("v")), QStringLiteral("a=b"));
    EXPECT_EQ(url->query.value(QStringLiteral("p")), QStringLiteral("x+y+z w"));
    EXPECT_EQ(url->query.size(), 4);
    EXPECT_EQ(url->fragment, QStringLiteral("a+b c"));

    // "#" ends the query.
    const auto cut = ShareUrl::parse(QStringLiteral("vless://id@h:1?a=1#b=2"));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->query.keys(), QStringList {QStringLiteral("a")});
    EXPECT_TRUE(ShareUrl::parseQuery(QString()).isEmpty());
}

TEST(ShareUrl, DecodeLeavesBrokenEscapesAlone)
{
    EXPECT_EQ(ShareUrl::decode(QStringLiteral("%D0%9F%D1%80%D0%B8")), QStringLiteral("При"));
    // A "%" without two hex digits is not a byte.
    EXPECT_EQ(ShareUrl::decode(QStringLiteral("100%zz%4")), QStringLiteral("100%zz%4"));
    EXPECT_EQ(ShareUrl::decode(QStringLiteral("a+b")), QStringLiteral("a+b"));
}

TEST(Base64, StrictReading)
{
    const struct {
        const char *in;
        const char *out; // nullptr: refused
    } cases[] = {
        {"aGVsbG8=", "hello"},
        {"aGVsbG8", "hello"},
        {"  aGVs\r\nbG8=\n", "hello"},
        {"aGVs bG8=", nullptr},
        {"aGVs\tbG8=", nullptr},
        {"aGVsbG8hX", nullptr}, // length 4n+1
        {"", nullptr},
        {"   ", nullptr},
        {"====", ""},
        {"Pz8_", "???"}, // URL-safe
        {"Pz8/", "???"}, // standard
        {"Pz8_Pz8+", nullptr}, // mixes both alphabets
        {"aGV=sbG8", nullptr}, // "=" inside
        {"0J/RgNC40LLQtdGC", "Привет"},
        {"aGVsbG8gd29ybGQh", "hello world!"},
        {"aG\rVsb\nG8", "hello"}, // line ends inside groups
        {"aGVsbG8=\r\n=", "hello"}, // padding across a line end
        {"aGVs\n=bG8", nullptr}, // "=" at a line's start, digits after it
        {"aGVs=\nbG8h", nullptr}, // a whole group after "="
        {"aGVsbG9", "hello"}, // bits past the last whole byte are dropped
        {"P-8+", nullptr}, // both alphabets in one group
        {"aGVsb\u00e98=", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        const auto decoded = decodeBase64(QString::fromUtf8(c.in));
        ASSERT_EQ(decoded.has_value(), c.out != nullptr);
        if (c.out) {
            EXPECT_EQ(*decoded, QString::fromUtf8(c.out));
        }
    }
}

TEST(Base64, SubscriptionLinkUnwrapping)
{
    const auto b64 = [](const char *text, bool urlSafe = false, bool pad = true) {
        QByteArray::Base64Options options = urlSafe ? QByteArray::Base64UrlEncoding : QByteArray::Base64Encoding;
        if (!pad)
            options |= QByteArray::OmitTrailingEquals;
        return QString::fromLatin1(QByteArray(text).toBase64(options));
    };
    const QString url = QStringLiteral("https://sub.example.com/s/abc?x=1");
    EXPECT_EQ(decodedSubscriptionLink(b64("https://sub.example.com/s/abc?x=1")), url);
    EXPECT_EQ(
        decodedSubscriptionLink(QStringLiteral("  ") + b64("https://sub.example.com/s/abc?x=1") + QStringLiteral("\n")),
        url);
    // Two "?" and a ">" encode with "/" and "+" in the standard alphabet, "_" and "-" in the URL-safe one.
    const QString tricky = QStringLiteral("http://h.example/?\?>");
    EXPECT_EQ(decodedSubscriptionLink(b64("http://h.example/?\?>", true, false)), tricky);
    EXPECT_EQ(decodedSubscriptionLink(b64("http://h.example/?\?>")), tricky);

    // 8192 characters of base64 are read; a longer text is left alone.
    const QByteArray prefix("https://sub.example.com/");
    const QByteArray longest = prefix + QByteArray(6144 - prefix.size(), 'a');
    ASSERT_EQ(longest.toBase64().size(), 8192);
    EXPECT_EQ(decodedSubscriptionLink(QString::fromLatin1(longest.toBase64())), QString::fromLatin1(longest));
    const QString tooLong = QString::fromLatin1((longest + "bcd").toBase64());
    EXPECT_EQ(decodedSubscriptionLink(tooLong), tooLong);

    const QString unchanged[] = {
        b64("https://sub.example.com/a b"),
        b64("https://sub.example.com/a\xc2\xa0z"),
        b64("HTTPS://sub.example.com/"),
        b64("https://"),
        b64("ftp://sub.example.com/"),
        QStringLiteral("https://sub.example.com/"),
        QStringLiteral("not base64 at all"),
        QString(),
        QString(8193, u'A'),
    };
    for (const QString &input : unchanged) {
        SCOPED_TRACE(input.left(60).toStdString());
        EXPECT_EQ(decodedSubscriptionLink(input), input);
    }
}

} // namespace
