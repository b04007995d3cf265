/*
 * Runs splitFlag() over a table of names, each with the flag code and text expected back. The
 * cases cover a flag at either end, names that are only a flag or empty, invisible characters at
 * the edges, and two flags in a row, which stay in the name.
 */
#include "model/FlagName.h"

#include <gtest/gtest.h>

using tavrine::splitFlag;

TEST(FlagName, SplitTable)
{
    const QString de = QStringLiteral("🇩🇪");
    const QString nl = QStringLiteral("🇳🇱");
    struct Case {
        QString name;
        QString flag;
        QString rest;
    };
    const Case cases[] = {
        {de + QStringLiteral(" Frankfurt"), QStringLiteral("de"), QStringLiteral("Frankfurt")},
        {QStringLiteral("Frankfurt ") + de, QStringLiteral("de"), QStringLiteral("Frankfurt")},
        {de, QString(), de},
        {QStringLiteral("🏳️‍🌈 Pride"), QString(), QStringLiteral("Pride")},
        {QStringLiteral("\u200D\uFEFFName\u200B "), QString(), QStringLiteral("Name")},
        {QStringLiteral("Word ") + de + nl, QString(), QStringLiteral("Word ") + de + nl},
        {QStringLiteral("  plain name  "), QString(), QStringLiteral("plain name")},
        {QStringLiteral("🏴"), QString(), QStringLiteral("🏴")},
        {QString(), QString(), QString()},
    };
    for (const Case &c : cases) {
        const tavrine::FlagName split = splitFlag(c.name);
        // EXPECT_EQ lets the loop go on after a failure, so the name is printed to tell which case
        // failed.
        EXPECT_EQ(split.flag, c.flag) << c.name.toStdString();
        EXPECT_EQ(split.name, c.rest) << c.name.toStdString();
    }
}
