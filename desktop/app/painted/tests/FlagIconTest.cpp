// The round flag badge over the packed flag pictures: every country code
// draws a filled disc, every other code draws nothing, and the picture
// cache holds up when several render threads paint at once.
#include "FlagIcon.h"
#include "PaintedImage.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

using namespace tavrine;

namespace {

const QString kFlagDir = QStringLiteral(":/qt/qml/Tavrine/resources/flags");

QStringList packedNames()
{
    QStringList names;
    for (const QString &file : QDir(kFlagDir).entryList({QStringLiteral("*.svg")}, QDir::Files))
        names.append(file.chopped(4));
    return names;
}

int opaquePixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(image.pixel(x, y)) > 200;
    return count;
}

} // namespace

TEST(FlagIcon, ThePackedSetHoldsEveryPicture)
{
    const QStringList names = packedNames();
    EXPECT_EQ(names.size(), 271);
    int countries = 0;
    for (const QString &name : names)
        countries += name.size() == 2;
    EXPECT_EQ(countries, 257);
}

TEST(FlagIcon, EveryCountryDrawsAFullDiscInsideTheCircle)
{
    const QStringList names = packedNames();
    ASSERT_FALSE(names.isEmpty());
    for (const QString &name : names) {
        if (name.size() != 2)
            continue;
        SCOPED_TRACE(name.toStdString());
        FlagIcon icon;
        icon.setCode(name.toUpper());
        ASSERT_TRUE(icon.valid());
        const QImage image = test::paintedImage(icon, 40, 40);
        // A disc of diameter 40 covers about 1257 pixels. Some flags leave
        // room around their shape (Nepal's is no rectangle), so a third will do.
        EXPECT_GT(opaquePixels(image), 400);
        // The circle clip leaves the corners empty.
        for (const QPoint corner : {QPoint(1, 1), QPoint(38, 1), QPoint(1, 38), QPoint(38, 38)})
            EXPECT_EQ(qAlpha(image.pixel(corner)), 0);
    }
}

TEST(FlagIcon, CodesWithoutACountryFlagDrawNothing)
{
    const struct {
        const char *code;
        bool pictureExists;
    } cases[] = {
        {"", false},    {"d", false},     {"deu", false},
        {"zz", false},  {"gb-eng", true}, // a regional picture exists but never shows
        {"arab", true}, {"../de", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        FlagIcon icon;
        icon.setCode(QString::fromLatin1(c.code));
        EXPECT_FALSE(icon.valid());
        EXPECT_EQ(QFile::exists(FlagIcon::pathOf(QString::fromLatin1(c.code))), c.pictureExists);
        EXPECT_EQ(opaquePixels(test::paintedImage(icon, 24, 24)), 0);
    }
}

TEST(FlagIcon, CodeIsStoredLowerCaseAndSignalledOnlyOnChange)
{
    FlagIcon icon;
    QSignalSpy changed(&icon, &FlagIcon::codeChanged);
    icon.setCode(QStringLiteral("DE"));
    EXPECT_EQ(icon.code(), QStringLiteral("de"));
    EXPECT_TRUE(icon.valid());
    icon.setCode(QStringLiteral("de"));
    icon.setCode(QStringLiteral("De"));
    EXPECT_EQ(changed.count(), 1);
    icon.setCode(QStringLiteral("zz"));
    EXPECT_FALSE(icon.valid());
    EXPECT_EQ(changed.count(), 2);
}

TEST(FlagIcon, ANonSquareItemCentresTheCircleOnItsShorterSide)
{
    FlagIcon icon;
    icon.setCode(QStringLiteral("fr"));
    const QImage image = test::paintedImage(icon, 30, 20);
    // Diameter 20 from x 5 to x 25.
    EXPECT_EQ(qAlpha(image.pixel(15, 10)), 255);
    EXPECT_EQ(qAlpha(image.pixel(6, 10)), 255);
    EXPECT_EQ(qAlpha(image.pixel(23, 10)), 255);
    EXPECT_EQ(qAlpha(image.pixel(3, 10)), 0);
    EXPECT_EQ(qAlpha(image.pixel(26, 10)), 0);
    EXPECT_EQ(qAlpha(image.pixel(5, 1)), 0);
}

// Windows on several render threads paint their badges at once; the shared
// picture cache must stay whole. Each thread walks the codes in its own
// order so that first uses (cache inserts) overlap.
TEST(FlagIcon, SeveralThreadsPaintTheSameAndNewCodesAtOnce)
{
    QStringList codes;
    for (const QString &name : packedNames())
        if (name.size() == 2)
            codes.append(name);
    ASSERT_GT(codes.size(), 100);
    std::vector<std::unique_ptr<FlagIcon>> icons;
    for (const QString &code : codes) {
        icons.push_back(std::make_unique<FlagIcon>());
        icons.back()->setCode(code);
        icons.back()->setSize(QSizeF(16, 16));
    }
    std::atomic<int> wrong {0};
    std::vector<QImage> seen(icons.size() * 4);
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back(QThread::create([&, t] {
            for (size_t k = 0; k < icons.size(); ++k) {
                const size_t i = (k * (2 * t + 1) + t * 37) % icons.size();
                QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
                image.fill(Qt::transparent);
                QPainter painter(&image);
                icons.at(i)->paint(&painter);
                painter.end();
                seen[i * 4 + t] = image;
            }
        }));
    }
    for (auto &thread : threads)
        thread->start();
    for (auto &thread : threads)
        thread->wait();
    // Every thread drew each flag exactly as one thread alone draws it.
    for (size_t i = 0; i < icons.size(); ++i) {
        QImage alone(16, 16, QImage::Format_ARGB32_Premultiplied);
        alone.fill(Qt::transparent);
        QPainter painter(&alone);
        icons.at(i)->paint(&painter);
        painter.end();
        for (int t = 0; t < 4; ++t)
            wrong += seen[i * 4 + t] != alone;
        wrong += opaquePixels(alone) == 0;
    }
    EXPECT_EQ(wrong.load(), 0);
}
