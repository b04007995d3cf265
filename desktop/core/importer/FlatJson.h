// Reading a JSON object of plain members (strings, whole numbers, booleans,
// null) straight from its text. Links that carry such an object come by the
// thousand in a subscription, and building a document for each costs more
// than reading the rest of the link.
#pragma once

#include <QJsonValue>
#include <QLatin1StringView>
#include <QString>
#include <QStringView>
#include <QVarLengthArray>

#include <optional>
#include <utility>

namespace tavrine {

class FlatJsonObject {
public:
    // The object the text holds, or nothing when it holds anything else:
    // nested values, fractions, exponents, signs or numbers of 16 digits and
    // more, "\u" escapes, control characters, U+FEFF, or no valid JSON at
    // all.
    // What this refuses, the document reader reads; what it reads, it reads
    // as the document reader does. Keys are views into the text.
    static std::optional<FlatJsonObject> read(QStringView text);

    // A member's value as text: a string as it reads, a number in decimal,
    // a boolean as "true" or "false"; empty for null and for a missing key.
    QString text(QLatin1StringView key) const;

private:
    QVarLengthArray<std::pair<QStringView, QString>, 24> m_members;
};

// A member of a parsed document as text, exactly as FlatJsonObject::text
// gives it: the reading of the objects the flat reader refuses.
QString jsonMemberText(const QJsonValue &value);

} // namespace tavrine
