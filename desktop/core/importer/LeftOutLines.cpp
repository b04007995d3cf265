/*
 * Sorts the lines of a body into those that should have given a server, those of a kind the engine
 * can't use, and the rest. of() settles whole-text forms first (a WireGuard file, JSON, base64)
 * and only then goes line by line. Unreadable links aren't found one by one: they are the
 * difference between the link lines seen here and the servers the parser reports.
 */
#include "importer/LeftOutLines.h"

#include "importer/Base64Text.h"
#include "importer/ManualLinks.h"
#include "importer/ShareLinkParser.h"
#include "routing/RoutingImport.h"
#include "util/TextParts.h"

namespace tavrine::LeftOutLines {

namespace {

struct Kind {
    const char *scheme;
    const char *name;
};

// Kinds that providers list beside ours and that the engine has no client
// for; a user is told their name rather than that a line was unreadable.
const Kind UnsupportedKinds[] = {
    {"tuic", "TUIC"},         {"ssr", "ShadowsocksR"},       {"hysteria", "Hysteria 1"},
    {"anytls", "AnyTLS"},     {"naive+https", "NaiveProxy"}, {"naive+quic", "NaiveProxy"},
    {"juicity", "Juicity"},   {"mieru", "Mieru"},            {"brook", "Brook"},
    {"snell", "Snell"},       {"shadowtls", "ShadowTLS"},    {"ssh", "SSH"},
};

// "[Interface]" at the very start is enough. Further down, after a comment for instance, "[Peer]"
// must be there as well.
bool isWireGuardFile(QStringView text)
{
    return text.startsWith(QLatin1String("[Interface]"), Qt::CaseInsensitive)
        || (text.contains(QLatin1String("[Interface]"), Qt::CaseInsensitive)
            && text.contains(QLatin1String("[Peer]"), Qt::CaseInsensitive));
}

} // namespace

int Count::total() const
{
    int sum = unreadable + other;
    for (const int n : unsupported)
        sum += n;
    return sum;
}

QString unsupportedKind(QStringView text)
{
    text = text.trimmed();
    if (isWireGuardFile(text))
        return QStringLiteral("WireGuard .conf");
    const qsizetype sep = schemeEnd(text);
    if (sep < 1)
        return {};
    const QStringView scheme = text.first(sep);
    for (const Kind &kind : UnsupportedKinds)
        if (isLowered(scheme, QLatin1String(kind.scheme)))
            return QLatin1String(kind.name);
    return {};
}

Count of(const QString &input, qsizetype parsed)
{
    Count count;
    QStringView text = QStringView(input).trimmed();
    // trimmed() doesn't take U+FEFF for a blank, and left in place it would hide the opening
    // characters tested below.
    if (text.startsWith(QChar(0xFEFF)))
        text = text.sliced(1);
    // This must come before the JSON test, because "[Interface]" begins with "[" too and would
    // count as nothing.
    if (isWireGuardFile(text)) {
        count.unsupported.insert(unsupportedKind(text), 1);
        return count;
    }
    if (text.startsWith(u'[') || text.startsWith(u'{'))
        return count;
    // The parser reads a body without any link as base64 as a whole.
    std::optional<QString> decoded;
    // When the decoding gives nothing, the text stays as it is and its own lines are counted.
    if (schemeEnd(text) < 0)
        decoded = decodeBase64(text);
    // `text` is now a view into `decoded`, which therefore has to live until the loop ends.
    if (decoded)
        text = QStringView(*decoded);

    qsizetype readable = 0;
    for (const QStringView raw : text.tokenize(u'\n')) {
        const QStringView line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u'/'))
            continue;
        if (ManualLinks::isLink(line) || ShareLinkParser::isShareLink(line)) {
            ++readable;
            continue;
        }
        const QString kind = unsupportedKind(line);
        if (!kind.isEmpty()) {
            // A kind seen for the first time is inserted as 0 and then raised to 1.
            ++count.unsupported[kind];
            continue;
        }
        // Only the first 64 characters are copied into a string for this test, however long the
        // line is.
        if (RoutingImport::isLink(line.left(64).toString()))
            continue;
        ++count.other;
    }
    // Ten link lines and eight servers give 2. One line may yield more than one server to the
    // caller's count, so the result is held at 0 or above.
    count.unreadable = int(std::max<qsizetype>(0, readable - parsed));
    return count;
}

} // namespace tavrine::LeftOutLines
