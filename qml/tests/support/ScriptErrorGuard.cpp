#include "ScriptErrorGuard.h"

#include <QQmlEngine>
#include <QQmlError>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <array>

namespace tavrine::test {

namespace {

// What a script error reads like: the exceptions JavaScript throws and the
// engine's words for a value that does not fit its property.
const QRegularExpression &scriptError()
{
    static const QRegularExpression pattern(QStringLiteral(
        "\\b(TypeError|ReferenceError|RangeError|SyntaxError|URIError|EvalError)\\b|^Error:|Unable to assign"
        "|Cannot assign|is not a function|Cannot read property|Cannot call method|Invalid write to global property"));
    return pattern;
}

// Script errors Qt raises from its own files that no test can avoid, each
// entry with its reason. Every file runs clean today, so none is allowed.
struct Allowed {
    const char *url; // the start of the file's address
    const char *text; // a part of the description
    const char *why;
};
constexpr std::array<Allowed, 0> kAllowed {};

bool allowed(const QQmlError &error)
{
    const QString url = error.url().toString();
    return std::any_of(kAllowed.begin(), kAllowed.end(), [&](const Allowed &a) {
        return url.startsWith(QLatin1String(a.url)) && error.description().contains(QLatin1String(a.text));
    });
}

} // namespace

void failOnScriptErrors(QQmlEngine *engine)
{
    QObject::connect(engine, &QQmlEngine::warnings, engine, [](const QList<QQmlError> &errors) {
        for (const QQmlError &error : errors) {
            if (allowed(error) || !scriptError().match(error.description()).hasMatch())
                continue;
            const QByteArray message = "script error: " + error.toString().toUtf8();
            QTest::qFail(message.constData(), qPrintable(error.url().toLocalFile()), error.line());
        }
    });
}

} // namespace tavrine::test
