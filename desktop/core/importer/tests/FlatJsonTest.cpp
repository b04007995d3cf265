// The flat reader either reads an object exactly as the document reader
// does, or refuses it so that the document reader decides.
#include "importer/FlatJson.h"
#include "TestPrinters.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace tavrine;

namespace {

TEST(FlatJson, ReadsWhatItReadsAsTheDocumentReaderDoes)
{
    // The number 999999999999999 has 15 digits and must be read; the refusal test below has one of
    // 16 digits that must not be.
    const char *texts[] = {
        R"({})",
        R"( {"a":"x"} )",
        "\r\n{\t\"a\" :\n\"x\" ,\r\"b\":1}\n",
        R"({"port":443,"zero":0,"big":999999999999999,"t":true,"f":false,"n":null})",
        R"({"e":"q\"b\\s\/n\nr\rt\tb\bf\f"})",
        R"({"port":"1","port":"2"})", // the last of a key twice
        R"({"":"empty key","ps":"Сервер ✓ 🇩🇪"})",
    };
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        const QString json = QString::fromUtf8(text);
        const auto flat = FlatJsonObject::read(json);
        ASSERT_TRUE(flat);
        const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8());
        ASSERT_TRUE(doc.isObject());
        const QJsonObject object = doc.object();
        // The walk goes over the document reader's members, so a repeated key is compared once,
        // with its last value: "port" must give "2". The view of the key points into a temporary
        // that lives until the end of the whole statement.
        for (auto it = object.begin(); it != object.end(); ++it)
            EXPECT_EQ(flat->text(QLatin1StringView(it.key().toLatin1())), jsonMemberText(it.value()))
                << it.key().toStdString();
        // QString comparison treats null and empty as equal, so this does not tell which of the
        // two an absent key gives.
        EXPECT_EQ(flat->text(QLatin1StringView("missing")), QString());
    }
}

TEST(FlatJson, RefusesWhatOnlyTheDocumentReaderReadsOrWhatNeitherReads)
{
    const QString refused[] = {
        // The document reader's to read.
        QStringLiteral(R"({"a":{"b":1}})"),
        QStringLiteral(R"({"a":[1]})"),
        QStringLiteral(R"({"a":443.0})"),
        QStringLiteral(R"({"a":4.43e2})"),
        QStringLiteral(R"({"a":-1})"),
        QStringLiteral(R"({"a":1234567890123456})"),
        QStringLiteral(R"({"a":"\u0041"})"),
        QStringLiteral(R"({"\/":1})"),
        QStringLiteral("{\"a\":\"tab\there\"}"),
        QStringLiteral("\xFEFF{\"a\":1}"),
        QStringLiteral("{\"a\":\"\uFEFFx\"}"), // dropped there from a string's start
        QStringLiteral("{\"\uFEFFa\":1}"),
        QStringLiteral(R"([{"a":1}])"),
        // Nobody's.
        QStringLiteral(R"({"a":01})"),
        QStringLiteral(R"({"a":1,})"),
        QStringLiteral(R"({"a":1}x)"),
        QStringLiteral(R"({"a":1)"),
        QStringLiteral(R"({"a" 1})"),
        QStringLiteral(R"({"a":tru})"),
        QStringLiteral(R"({"a":"x)"),
        QStringLiteral(R"({"a":"\x"})"),
        QStringLiteral("{\"a\":\"") + QChar(0xD800) + QStringLiteral("\"}"),
        QStringLiteral("{\"a\":\"") + QChar(0xDC00) + QChar(0xD800) + QStringLiteral("\"}"),
        QString(),
    };
    // EXPECT lets the loop go on, so one run lists each text that was wrongly read.
    for (const QString &text : refused) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_FALSE(FlatJsonObject::read(text));
    }
}

} // namespace
