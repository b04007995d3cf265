/*
 * Serialises a JSON value to text without spaces, appending to one byte array. write() picks the
 * form by value type and calls itself for array items and object members, while writeString() and
 * writeNumber() handle the leaves. Object keys are sorted before they are written, so the output
 * does not depend on the order in which they were inserted.
 */
#include "manual/CompactJson.h"

#include <QJsonArray>
#include <QList>
#include <QLocale>
#include <algorithm>
#include <cmath>
#include <limits>

namespace tavrine::manual {

namespace {

void writeString(QByteArray &out, const QString &text)
{
    out += '"';
    for (const char c : text.toUtf8()) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            // The cast matters where char is signed: a UTF-8 byte such as 0xD1 would be negative
            // there and pass for a control character.
            if (static_cast<unsigned char>(c) < 0x20) {
                out += "\\u00";
                out += QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0');
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

void writeNumber(QByteArray &out, const QJsonValue &value)
{
    const double d = value.toDouble();
    if (!std::isfinite(d)) {
        out += "null"; // JSON has no infinities; the parser never yields them either
        return;
    }
    // Whole numbers stay integers (ports, MTUs); toInteger also keeps 64-bit
    // values that a double could not hold exactly.
    constexpr qint64 sentinel = std::numeric_limits<qint64>::min();
    // toInteger returns the sentinel when the value is not a whole 64-bit number. The smallest
    // qint64 is itself a legal value, so the test on d tells the two apart: 443 prints as 443, 1.5
    // gives the sentinel and prints as 1.5, and -2^63 matches in both and still prints as an
    // integer.
    const qint64 whole = value.toInteger(sentinel);
    if (whole != sentinel || d == static_cast<double>(sentinel))
        out += QByteArray::number(whole);
    else
        out += QByteArray::number(d, 'g', QLocale::FloatingPointShortest);
}

void write(QByteArray &out, const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        out += "null";
        break;
    case QJsonValue::Bool:
        out += value.toBool() ? "true" : "false";
        break;
    case QJsonValue::Double:
        writeNumber(out, value);
        break;
    case QJsonValue::String:
        writeString(out, value.toString());
        break;
    case QJsonValue::Array: {
        out += '[';
        bool first = true;
        for (const QJsonValue &item : value.toArray()) {
            if (!first)
                out += ',';
            first = false;
            write(out, item);
        }
        out += ']';
        break;
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        // Order by code point, not by UTF-16 unit, so keys outside the basic
        // plane sort where their characters belong.
        QList<std::pair<QList<uint>, QString>> keys;
        keys.reserve(object.size());
        for (auto it = object.begin(); it != object.end(); ++it)
            keys.append({it.key().toUcs4(), it.key()});
        // Example: U+1F600 is stored in UTF-16 as D83D DE00, so by units it would come before
        // U+FF5E. By code point it comes after.
        std::sort(keys.begin(), keys.end(),
                  [](const auto &a, const auto &b) { return a.first < b.first; });
        out += '{';
        bool first = true;
        for (const auto &key : keys) {
            if (!first)
                out += ',';
            first = false;
            writeString(out, key.second);
            out += ':';
            // Looks the value up by the original string; the code point list serves for sorting
            // only.
            write(out, object.value(key.second));
        }
        out += '}';
        break;
    }
    }
}

} // namespace

QByteArray compactJson(const QJsonValue &value)
{
    QByteArray out;
    write(out, value);
    return out;
}

} // namespace tavrine::manual
