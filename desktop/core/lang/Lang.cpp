/*
 * Keeps one in-memory flag that t() reads on each call, so text already built keeps its language
 * after a switch.
 */
#include "lang/Lang.h"

#include <QLocale>

namespace tavrine::Lang {

namespace {
// Touched on the GUI thread only, so a plain flag is enough.
bool g_russian = true;
} // namespace

bool russian()
{
    return g_russian;
}

void setRussian(bool on)
{
    g_russian = on;
}

bool russianFor(const QString &value)
{
    return russianFor(value, QLocale::system().name());
}

bool russianFor(const QString &value, const QString &localeName)
{
    if (value == QLatin1String("RUSSIAN"))
        return true;
    if (value == QLatin1String("ENGLISH"))
        return false;
    // The whole part before "_" is compared, so "rue_SK" gives "rue" and does not match, while a
    // bare "ru" does.
    const QString language = localeName.section(QLatin1Char('_'), 0, 0);
    return language == QLatin1String("ru") || language == QLatin1String("be") || language == QLatin1String("uk")
        || language == QLatin1String("kk");
}

QString t(const QString &ru, const QString &en)
{
    return g_russian ? ru : en;
}

} // namespace tavrine::Lang
