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
// key order.
class Object {
public:
    Object &text(QLatin1StringView key, QStringView value) { return raw(key, string(value)); }
    Object &number(QLatin1StringView key, qint64 value) { return raw(key, QString::number(value)); }
    Object &flag(QLatin1StringView key, bool value)
    {
        return raw(key, value ? QStringLiteral("true") : QStringLiteral("false"));
    }
    Object &object(QLatin1StringView key, const Object &value) { return raw(key, value.json()); }
    // A value already written as JSON.
    Object &raw(QLatin1StringView key, QString json);
    bool isEmpty() const { return m_members.isEmpty(); }
    QString json() const;
    void appendTo(QString &out) const;
    // The length of json().
    qsizetype size() const;

private:
    // In the writer's order at all times.
    QList<std::pair<QLatin1StringView, QString>> m_members;
};

} // namespace tavrine::jsontext
