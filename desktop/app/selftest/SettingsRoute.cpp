/*
 * Builds route strings and report areas for the settings checks, encoding each part so that a "/"
 * or ":" inside it isn't read as a separator.
 */
#include "selftest/SettingsRoute.h"

namespace tavrine {

namespace {

bool unreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~';
}

QString percentEncoded(const QString &part)
{
    static const char hex[] = "0123456789ABCDEF";
    QString out;
    for (const char c : part.toUtf8()) {
        if (unreserved(c)) {
            out.append(QLatin1Char(c));
        } else {
            // Made unsigned first, as a negative char would give a negative index; "é" becomes
            // "%C3%A9".
            const auto byte = static_cast<unsigned char>(c);
            out.append(QLatin1Char('%'));
            out.append(QLatin1Char(hex[byte >> 4]));
            out.append(QLatin1Char(hex[byte & 0xf]));
        }
    }
    return out;
}

} // namespace

// The parts {"a/b", "c"} on page "routing" give "routing:a%2Fb/c"; with no parts the colon stays.
QString route(const QString &page, const QStringList &parts)
{
    QStringList encoded;
    for (const QString &part : parts)
        encoded.append(percentEncoded(part));
    return page + QLatin1Char(':') + encoded.join(QLatin1Char('/'));
}

QString settingsArea(const QString &route)
{
    return QStringLiteral("Настройки/") + route;
}

} // namespace tavrine
