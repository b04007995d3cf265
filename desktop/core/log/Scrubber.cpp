/*
 * Replaces personal data with placeholders in ten regular-expression passes, each working on the
 * text the previous pass returned. Exact shapes come first and the broad ones, long key-like runs
 * and dotted names, last, so that a value gets its most specific label. For addresses, long runs
 * and dotted names a second check in code may put the match back unchanged. Engine messages get
 * one more pass beforehand, which finds a rejected value by the words in front of it instead of by
 * its shape. Between calls nothing is kept but the compiled patterns.
 */
#include "log/Scrubber.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <functional>

namespace tavrine {

namespace {

// Words that end a dotted name which is a file, not a host.
const QSet<QString> Extensions = {
    QStringLiteral("json"), QStringLiteral("dat"),     QStringLiteral("kt"),     QStringLiteral("java"),
    QStringLiteral("go"),   QStringLiteral("cpp"),     QStringLiteral("h"),      QStringLiteral("hpp"),
    QStringLiteral("qml"),  QStringLiteral("js"),      QStringLiteral("ts"),     QStringLiteral("txt"),
    QStringLiteral("log"),  QStringLiteral("so"),      QStringLiteral("apk"),    QStringLiteral("exe"),
    QStringLiteral("dll"),  QStringLiteral("xml"),     QStringLiteral("conf"),   QStringLiteral("yaml"),
    QStringLiteral("yml"),  QStringLiteral("toml"),    QStringLiteral("png"),    QStringLiteral("ico"),
    QStringLiteral("svg"),  QStringLiteral("db"),      QStringLiteral("sh"),     QStringLiteral("py"),
    QStringLiteral("zip"),  QStringLiteral("gz"),      QStringLiteral("tar"),    QStringLiteral("mmdb"),
    QStringLiteral("srs"),  QStringLiteral("ipk"),     QStringLiteral("deb"),    QStringLiteral("rpm"),
    QStringLiteral("ini"),  QStringLiteral("cfg"),     QStringLiteral("pem"),    QStringLiteral("key"),
    QStringLiteral("crt"),  QStringLiteral("service"), QStringLiteral("socket"), QStringLiteral("sock"),
    QStringLiteral("pid"),  QStringLiteral("lock"),    QStringLiteral("tmp"),    QStringLiteral("bak"),
    QStringLiteral("md"),   QStringLiteral("html"),    QStringLiteral("css"),    QStringLiteral("uc"),
    QStringLiteral("lua"),  QStringLiteral("jar"),     QStringLiteral("aar"),    QStringLiteral("dmp"),
    QStringLiteral("ps1"),  QStringLiteral("bat"),     QStringLiteral("cmd"),    QStringLiteral("mo"),
    QStringLiteral("qm"),
};

// Prefixes of code package names as stack traces and class names show them.
const QStringList Packages = {
    QStringLiteral("com.tavrine"), QStringLiteral("com.android"), QStringLiteral("android"), QStringLiteral("androidx"),
    QStringLiteral("java"),        QStringLiteral("javax"),       QStringLiteral("kotlin"),  QStringLiteral("kotlinx"),
    QStringLiteral("dalvik"),      QStringLiteral("sun"),         QStringLiteral("libcore"), QStringLiteral("go"),
    QStringLiteral("golang.org"),
};

// Public hosts that are no personal data and help to read a report.
const QStringList KeepHosts = {
    QStringLiteral("github.com"),     QStringLiteral("raw.githubusercontent.com"),
    QStringLiteral("gstatic.com"),    QStringLiteral("google.com"),
    QStringLiteral("cloudflare.com"), QStringLiteral("workers.dev"),
};

// Word and digit classes mean ASCII only, whatever the engine's defaults.
QRegularExpression rx(const char *pattern, bool caseInsensitive = false)
{
    // Expanding the shorthand inside a class leaves a nested bracket, which the last two
    // replacements repair: "[\w.+-]" becomes "[[A-Za-z0-9_].+-]" and then "[A-Za-z0-9_.+-]". This
    // works only while \w stands first in its class, and \d has no such repair, so a new pattern
    // must keep \d out of brackets.
    QString p = QString::fromLatin1(pattern);
    p.replace(QLatin1String("\\w"), QLatin1String("[A-Za-z0-9_]"));
    p.replace(QLatin1String("\\d"), QLatin1String("[0-9]"));
    p.replace(QLatin1String("[[A-Za-z0-9_]"), QLatin1String("[A-Za-z0-9_"));
    p.replace(QLatin1String("[^[A-Za-z0-9_]"), QLatin1String("[^A-Za-z0-9_"));
    QRegularExpression::PatternOptions options = QRegularExpression::NoPatternOption;
    if (caseInsensitive)
        options |= QRegularExpression::CaseInsensitiveOption;
    return QRegularExpression(p, options);
}

// Copies the text between matches as it is and puts the callback's result in place of each match.
// Inserted text is not searched again in the same pass, and a text without matches comes back
// whole.
QString replaceAll(const QString &text, const QRegularExpression &expression,
                   const std::function<QString(const QRegularExpressionMatch &)> &replacement)
{
    QString out;
    qsizetype last = 0;
    QRegularExpressionMatchIterator it = expression.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(text).mid(last, m.capturedStart() - last);
        out += replacement(m);
        last = m.capturedEnd();
    }
    out += QStringView(text).mid(last);
    return out;
}

bool keptIpv4(const QRegularExpressionMatch &m)
{
    int n[4];
    for (int i = 0; i < 4; ++i) {
        n[i] = m.captured(i + 1).toInt();
        if (n[i] > 255)
            return true; // not an address at all
    }
    const int a = n[0];
    const int b = n[1];
    return a == 0 || a == 10 || a == 127 || a == 255 || (a == 169 && b == 254) || (a == 172 && b >= 16 && b <= 31)
        || (a == 192 && b == 168) || (a == 198 && (b == 18 || b == 19));
}

bool keptDomain(const QString &name)
{
    for (const QChar c : name) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            return true; // class and method names
    }
    // Only the last label counts, so "core.yaml" stays while "yaml.example.net" goes on to the
    // next checks. No ASCII capitals get this far, which is why the lists can be compared in lower
    // case.
    if (Extensions.contains(name.section(QLatin1Char('.'), -1)))
        return true;
    for (const QString &package : Packages) {
        if (name == package || name.startsWith(package + QLatin1Char('.')))
            return true;
    }
    // The added dot makes the match end at a label: "api.github.com" is kept, "notgithub.com" is
    // not. The package check above does the same at the front, so "go" does not cover
    // "gopher.example".
    for (const QString &host : KeepHosts) {
        if (name == host || name.endsWith(QLatin1Char('.') + host))
            return true;
    }
    return false;
}

} // namespace

QString scrub(const QString &text)
{
    if (text.isEmpty())
        return text;

    // Function-local statics: built once, thread-safe, on the first call.
    static const QRegularExpression Url = rx(R"([A-Za-z][A-Za-z0-9+.-]{0,30}://[^\s"'<>]+)");
    static const QRegularExpression Email = rx(R"([\w.+-]{1,64}@[\w-]+(?:\.[\w-]+){1,10})");
    static const QRegularExpression Uuid =
        rx(R"([0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})");
    static const QRegularExpression WinUser = rx(R"(([A-Za-z]:\\Users\\)[^\\/\r\n"']+)");
    static const QRegularExpression UnixUser = rx(R"((/home/|/Users/)[^/\s"']+)");
    static const QRegularExpression Hwid = rx(R"((hwid["']?\s*[:=]\s*["']?)[0-9A-Fa-f]{8,64})", true);
    static const QRegularExpression Ipv6 = rx(R"((?<![\w:.])(?:[0-9A-Fa-f]{0,4}:){2,7}[0-9A-Fa-f]{0,4}(?![\w:]))");
    // The lookarounds refuse a longer dotted number such as 1.2.3.4.5, yet accept an address
    // followed by the full stop of a sentence.
    static const QRegularExpression Ipv4 = rx(R"((?<![\w.])(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})(?!\w|\.\d))");
    static const QRegularExpression Secret = rx(R"((?<![\w/+=-])[A-Za-z0-9+/_-]{32,}={0,2}(?![\w/+=-]))");
    // The last label starts with a letter and has at least two characters, so version numbers and
    // "e.g." do not match. A name directly followed by "(" is taken for a call and left alone.
    static const QRegularExpression Domain = rx(
        R"((?<![\w.-])(?:[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?\.){1,126}[A-Za-z][A-Za-z0-9-]{1,62}(?![\w(-]|\.\w))");
    static const QRegularExpression Digit = rx("[0-9]");
    static const QRegularExpression Letter = rx("[A-Za-z]");

    // Puts group 1 back before the placeholder, so its pattern must capture the part to keep:
    // "/home/abc/x" becomes "/home/<user>/x". The placeholder is captured by value because the
    // returned lambda outlives the parameter.
    const auto keepGroup = [](const QString &placeholder) {
        return [placeholder](const QRegularExpressionMatch &m) { return m.captured(1) + placeholder; };
    };
    const auto constant = [](const QString &placeholder) {
        return [placeholder](const QRegularExpressionMatch &) { return placeholder; };
    };

    // Links go first, as a whole: a later pass would replace just the host and leave the path and
    // query readable. E-mail addresses come before Domain for the same reason, or the part before
    // the @ would remain.
    QString out = replaceAll(text, Url, constant(QStringLiteral("<url>")));
    out = replaceAll(out, Email, constant(QStringLiteral("<email>")));
    // Must run before Secret, whose characters include the hyphen: a UUID is 36 characters long
    // and would be labelled as a secret.
    out = replaceAll(out, Uuid, constant(QStringLiteral("<uuid>")));
    out = replaceAll(out, WinUser, keepGroup(QStringLiteral("<user>")));
    out = replaceAll(out, UnixUser, keepGroup(QStringLiteral("<user>")));
    out = replaceAll(out, Hwid, keepGroup(QStringLiteral("<hwid>")));
    out = replaceAll(out, Ipv6, [](const QRegularExpressionMatch &m) {
        const QString s = m.captured();
        if (s == QLatin1String("::1") || s == QLatin1String("::"))
            return s;
        // The pattern also accepts shorter colon-separated text, so this decides. "14:03:09" has
        // two colons and stays; a full eight-group address has seven and goes, as does one
        // shortened with "::".
        if (s.contains(QLatin1String("::")) || s.count(QLatin1Char(':')) > 4)
            return QStringLiteral("<ip6>");
        return s; // a time of day, a short colon-separated number
    });
    out = replaceAll(out, Ipv4, [](const QRegularExpressionMatch &m) {
        return keptIpv4(m) ? m.captured() : QStringLiteral("<ip>");
    });
    out = replaceAll(out, Secret, [](const QRegularExpressionMatch &m) {
        const QString s = m.captured();
        // Long identifiers made of letters only, plain digit runs and absolute paths reach the
        // 32-character minimum too; they are kept to leave the report readable.
        const bool secret = s.contains(Digit) && s.contains(Letter) && !s.startsWith(QLatin1Char('/'));
        return secret ? QStringLiteral("<secret>") : s;
    });
    out = replaceAll(out, Domain, [](const QRegularExpressionMatch &m) {
        const QString s = m.captured();
        return keptDomain(s) ? s : QStringLiteral("<host>");
    });
    return out;
}

// Keeps the words that name the problem and masks what follows: "invalid UUID: 12-xyz" becomes
// "invalid UUID: <secret>". A quoted value goes up to its closing quote, spaces included; an
// unquoted one ends at the first white space. The rest of the message still needs scrub(), which
// leaves the placeholder as it is.
QString scrubEngineMessage(const QString &text)
{
    // The engine's parse errors quote the value they could not read whole,
    // well-formed or not: "invalid UUID: <value>", "invalid password: ...".
    static const QRegularExpression Quoted = rx(
        R"(((?:invalid|bad|malformed|unknown)\s+(?:user\s*)?(?:uuid|id|password|key|psk|user)s?\s*[:=]\s*)("[^"]*"|'[^']*'|\S+))",
        true);
    const QString masked = replaceAll(
        text, Quoted, [](const QRegularExpressionMatch &m) { return m.captured(1) + QStringLiteral("<secret>"); });
    return scrub(masked);
}

} // namespace tavrine
