/*
 * Turns the raw text of form fields into trimmed strings, integers, lists and JSON objects. A rule
 * that cannot accept its text calls fail(), which throws Invalid and so ends the whole conversion
 * at the first bad field. The put functions build on the same rules and leave a key out when its
 * field is blank.
 */
#include "manual/FieldRules.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <limits>

namespace tavrine::manual {

void fail(ManualServer::Problem problem)
{
    throw Invalid {problem};
}

QString orDefault(const QString &text, const QString &fallback)
{
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? fallback : trimmed;
}

QString required(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        fail(ManualServer::Required);
    return trimmed;
}

std::optional<int> number(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    // Only ASCII digits after an optional sign: QString::toInt alone would
    // also take other scripts' digits.
    qsizetype i = (trimmed.front() == u'+' || trimmed.front() == u'-') ? 1 : 0;
    // A lone "+" or "-" has no digits for the loop below to reject, so it is refused here.
    if (i == trimmed.size())
        fail(ManualServer::Number);
    for (qsizetype j = i; j < trimmed.size(); ++j) {
        if (trimmed.at(j) < u'0' || trimmed.at(j) > u'9')
            fail(ManualServer::Number);
    }
    bool ok = false;
    const qlonglong value = trimmed.toLongLong(&ok, 10);
    // Parsing as 64-bit first lets the range be checked without overflow: 2147483648 parses, then
    // is refused as too large for int.
    if (!ok || value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        fail(ManualServer::Number);
    return static_cast<int>(value);
}

QStringList list(const QString &text)
{
    QString joined = text;
    // Commas and line breaks may be mixed: "a, b\r\n\nc" gives a, b and c. A blank text gives an
    // empty list, not an error.
    joined.replace(QStringLiteral("\r\n"), QStringLiteral(",")).replace(u'\n', u',').replace(u'\r', u',');
    QStringList entries;
    for (const QString &part : joined.split(u',')) {
        const QString trimmed = part.trimmed();
        if (!trimmed.isEmpty())
            entries.append(trimmed);
    }
    return entries;
}

QJsonObject jsonObject(const QString &text)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    // Blank text is a parse error too, so callers with an optional field must test for blank
    // first. An array at the top level is refused.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        fail(ManualServer::Json);
    return document.object();
}

void putOptional(QJsonObject &object, const QString &key, const QString &text)
{
    const QString trimmed = text.trimmed();
    if (!trimmed.isEmpty())
        object.insert(key, trimmed);
}

void putNumber(QJsonObject &object, const QString &key, const QString &text)
{
    // Only blank text skips the key; malformed text throws from number().
    if (const auto value = number(text))
        object.insert(key, *value);
}

void putTrue(QJsonObject &object, const QString &key, bool value)
{
    if (value)
        object.insert(key, true);
}

} // namespace tavrine::manual
