#include "routing/GeoData.h"

#include "GeoFileWriter.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <memory>
#include <vector>

using namespace tavrine;

namespace {

using namespace tavrine::test::geo;

// An entry as the engine's files have it: the code first, then data fields.
QByteArray entry(const QByteArray &code)
{
    return lengthField(1, lengthField(1, code) + lengthField(2, lengthField(1, "example.com")) + varintField(3, 1));
}

QByteArray geoFile(const QList<QByteArray> &codes)
{
    QByteArray out;
    for (const QByteArray &c : codes)
        out += entry(c);
    return out;
}

QSet<QString> set(const QStringList &list)
{
    return QSet<QString>(list.begin(), list.end());
}

void setModified(const QString &path, const QDateTime &when)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
}

} // namespace

TEST(GeoData, ParsesFilesAndRefusesBrokenOnes)
{
    const QByteArray valid = geoFile({"CN", "ru", "Private"});
    const struct {
        const char *name;
        QByteArray data;
        std::optional<QStringList> codes;
    } cases[] = {
        {"valid, codes lower-cased", valid, QStringList {"cn", "ru", "private"}},
        {"other top-level fields are skipped",
         varintField(3, 300) + valid + lengthField(2, "junk") + QByteArray("\x2d\1\2\3\4", 5),
         QStringList {"cn", "ru", "private"}},
        {"truncated inside an entry", valid.left(valid.size() - 3), std::nullopt},
        {"length past the end", lengthField(1, lengthField(1, "cn")).left(3), std::nullopt},
        {"empty", QByteArray(), std::nullopt},
        {"entry without a code", geoFile({"cn"}) + lengthField(1, lengthField(2, "x")), std::nullopt},
        {"entry with an empty code", geoFile({""}), std::nullopt},
        {"no entry at all", lengthField(2, "x"), std::nullopt},
        {"unknown wire type", valid + QByteArray("\x0b"), std::nullopt},
        {"html page", QByteArray("<html><body>Not found</body></html>"), std::nullopt},
        {"overlong varint", QByteArray(11, char(0x80)), std::nullopt},
    };
    for (const auto &c : cases) {
        const auto got = GeoData::parseTags(c.data);
        if (!c.codes) {
            EXPECT_FALSE(got.has_value()) << c.name;
            continue;
        }
        ASSERT_TRUE(got.has_value()) << c.name;
        EXPECT_EQ(*got, set(*c.codes)) << c.name;
    }
}

TEST(GeoData, TagSetReadsFilesAndMissingOnes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("geoip.dat"));
    EXPECT_FALSE(GeoData::tagSet(path).has_value());
    EXPECT_FALSE(GeoData::tagSet(dir.path()).has_value()); // a folder is no geo file

    ASSERT_TRUE(test::writeFile(path, geoFile({"US", "de"})));
    EXPECT_EQ(GeoData::tagSet(path), set({"us", "de"}));

    ASSERT_TRUE(test::writeFile(path, QByteArray()));
    EXPECT_FALSE(GeoData::tagSet(path).has_value());
}

// The cache is keyed by size and modification time: the same bytes count
// with a new time are read again, a new size is read again, and a broken
// rewrite drops the entry instead of serving stale codes.
TEST(GeoData, CacheFollowsSizeAndModificationTime)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("geosite.dat"));
    const QDateTime t0 = QDateTime::currentDateTimeUtc().addSecs(-3600);

    ASSERT_TRUE(test::writeFile(path, geoFile({"aa"})));
    setModified(path, t0);
    EXPECT_EQ(GeoData::tagSet(path), set({"aa"}));

    // Same size, same time: the cached codes are served.
    ASSERT_TRUE(test::writeFile(path, geoFile({"bb"})));
    setModified(path, t0);
    EXPECT_EQ(GeoData::tagSet(path), set({"aa"}));

    // Same size, new time: read again.
    setModified(path, t0.addSecs(10));
    EXPECT_EQ(GeoData::tagSet(path), set({"bb"}));

    // New size, the old time: read again.
    ASSERT_TRUE(test::writeFile(path, geoFile({"bb", "cc"})));
    setModified(path, t0.addSecs(10));
    EXPECT_EQ(GeoData::tagSet(path), set({"bb", "cc"}));

    // A broken file drops the entry; a good file with the old stamp is then
    // read afresh rather than served from the dropped entry.
    QByteArray broken = geoFile({"bb", "cc"});
    broken.chop(1);
    ASSERT_TRUE(test::writeFile(path, broken));
    EXPECT_FALSE(GeoData::tagSet(path).has_value());
    ASSERT_TRUE(test::writeFile(path, geoFile({"dd", "ee"})));
    setModified(path, t0.addSecs(10));
    EXPECT_EQ(GeoData::tagSet(path), set({"dd", "ee"}));

    // A removed file drops the entry too.
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_FALSE(GeoData::tagSet(path).has_value());
    ASSERT_TRUE(test::writeFile(path, geoFile({"ff", "gg"})));
    setModified(path, t0.addSecs(10));
    EXPECT_EQ(GeoData::tagSet(path), set({"ff", "gg"}));
}

TEST(GeoData, ConcurrentReadersAgree)
{
    QTemporaryDir dir;
    QList<QByteArray> codes;
    for (int i = 0; i < 2000; ++i)
        codes.append("c" + QByteArray::number(i));
    const QString a = dir.filePath(QStringLiteral("a.dat"));
    const QString b = dir.filePath(QStringLiteral("b.dat"));
    ASSERT_TRUE(test::writeFile(a, geoFile(codes)));
    ASSERT_TRUE(test::writeFile(b, geoFile({"x"})));

    std::atomic<int> wrong {0};
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back(QThread::create([&, t] {
            for (int i = 0; i < 50; ++i) {
                const auto got = GeoData::tagSet((i + t) % 2 ? a : b);
                if (!got || got->size() != ((i + t) % 2 ? 2000 : 1))
                    ++wrong;
            }
        }));
        threads.back()->start();
    }
    for (const auto &t : threads)
        t->wait();
    EXPECT_EQ(wrong.load(), 0);
}
