// Compact JSON text written straight, in exactly the form that
// QJsonDocument::toJson(Compact) gives (members in key order), for the
// configurations that links become by the thousand in a subscription:
// building an object per line and serialising it costs more than reading
// the line.
#pragma once

#include <QLatin1StringView>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVarLengthArray>

#include <utility>

namespace tavrine::jsontext {

// The text as a JSON string, quotes included.
QString string(QStringView text);
// The same, appended to `out`.
void appendString(QString &out, QStringView text);
// Arrays of strings, of whole numbers, and of values already written.
QString strings(const QStringList &items);
QString numbers(const QList<int> &items);
QString values(const QStringList &items);

// An object written member by member in any order; json() gives them in
// key order. Values are written into one buffer as they come, so an object
// costs one allocation however many members and nested objects it holds.
class Object {
public:
    // Room for a link's outbound without growing.
    Object() { m_values.reserve(256); }

    Object &text(QLatin1StringView key, QStringView value);
    Object &number(QLatin1StringView key, qint64 value);
    Object &flag(QLatin1StringView key, bool value)
    {
        return raw(key, value ? QLatin1StringView("true") : QLatin1StringView("false"));
    }
    Object &object(QLatin1StringView key, const Object &value);
    // A value already written as JSON.
    Object &raw(QLatin1StringView key, QStringView json);
    Object &raw(QLatin1StringView key, QLatin1StringView json);
    bool isEmpty() const { return m_members.isEmpty(); }
    QString json() const;
    void appendTo(QString &out) const;
    // The length of json().
    qsizetype size() const;

private:
    struct Member {
        QLatin1StringView key;
        qsizetype at; // in m_values
        qsizetype size;
    };
    // Files the value written since `at` under `key`.
    Object &add(QLatin1StringView key, qsizetype at);

    QString m_values; // in the order written
    QVarLengthArray<Member, 8> m_members; // in the writer's order at all times
};

} // namespace tavrine::jsontext
