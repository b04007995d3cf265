#include "importer/DeepLink.h"

#include "importer/ShareUrl.h"
#include "util/TextParts.h"

namespace tavrine {

namespace {

const QLatin1String WithoutUi("_without_ui");

// A payload pasted with its "://" intact is never decoded; one whose colon
// was escaped is decoded once ("+" stays a plus sign).
QString decodeIfEncoded(const QString &text)
{
    if (text.contains(QLatin1String("://")) || !text.contains(QLatin1String("%3A"), Qt::CaseInsensitive))
        return text;
    return ShareUrl::decode(text);
}

} // namespace

std::optional<DeepLink> DeepLink::parse(const QString &input)
{
    const QString text = input.trimmed();
    const qsizetype sep = text.indexOf(QLatin1String("://"));
    if (sep < 0)
        return std::nullopt;
    const QString scheme = text.left(sep).toLower();
    if (scheme != QLatin1String("happ") && scheme != QLatin1String("tavrine"))
        return std::nullopt;

    const QString rest = text.mid(sep + 3);
    qsizetype actionEnd = rest.size();
    for (QChar stop : {u'/', u'?'}) {
        const qsizetype at = rest.indexOf(stop);
        if (at >= 0 && at < actionEnd)
            actionEnd = at;
    }
    const QString fullAction = rest.left(actionEnd).toLower();
    const qsizetype slash = rest.indexOf(u'/');
    const QString path = slash >= 0 ? rest.mid(slash + 1) : QString();

    QString action = fullAction;
    const bool withoutUi = action.endsWith(WithoutUi);
    if (withoutUi)
        action.chop(WithoutUi.size());

    DeepLink link;
    if (action == QLatin1String("add")) {
        if (path.trimmed().isEmpty())
            return std::nullopt;
        link.kind = Add;
        link.payload = decodeIfEncoded(path);
        return link;
    }
    if (action == QLatin1String("routing")) {
        const QString sub = before(path, QStringLiteral("/")).toLower();
        const QString payload = decodeIfEncoded(after(path, QStringLiteral("/"), QString()));
        if (sub == QLatin1String("off")) {
            link.kind = RoutingOff;
            return link;
        }
        if (payload.trimmed().isEmpty())
            return std::nullopt;
        if (sub != QLatin1String("add") && sub != QLatin1String("onadd"))
            return std::nullopt;
        link.kind = RoutingAdd;
        link.activate = sub == QLatin1String("onadd");
        link.payload = payload;
        return link;
    }
    static const struct {
        const char *name;
        Kind kind;
    } quiet[] = {{"connect", Connect}, {"disconnect", Disconnect}, {"toggle", Toggle}, {"close", Close}};
    for (const auto &entry : quiet) {
        if (action == QLatin1String(entry.name)) {
            link.kind = entry.kind;
            link.showUi = !withoutUi;
            return link;
        }
    }
    if (action == QLatin1String("open")) {
        link.kind = Open;
        return link;
    }
    if (action == QLatin1String("scan")) {
        link.kind = Scan;
        return link;
    }
    if (fullAction.startsWith(QLatin1String("crypt"))) {
        link.kind = Encrypted;
        return link;
    }
    return std::nullopt;
}

} // namespace tavrine
