/*
 * Turns error text from the core, its engine, the TUN providers and the service into a sentence
 * for the user, with a Russian and an English wording handed to t(). humanize() tries its checks
 * from top to bottom and returns at the first match, so their order is part of the logic: messages
 * that quote foreign text come first, broad markers such as "invalid character" near the end. The
 * helpers cut the offending value out of the message so that the sentence can name it.
 * certificateReason() and certificateText() are separate steps, one to recognise a certificate
 * failure and one to word it. Text that no check recognises is returned unchanged.
 */
#include "connection/CoreErrors.h"

#include "connection/Neighbours.h"

#include <QRegularExpression>

namespace tavrine::CoreErrors {

using conn::t;

namespace {

// The offending value that follows a marker in an engine message; the engine
// nests causes with " > ", and only the first is the value.
QString after(const QString &text, const QString &marker)
{
    // The search ignores case but the value is cut from the original text, so its spelling
    // survives. For example, the marker "unknown cipher method:" in `Unknown cipher method: "ABC"
    // > more` gives ABC.
    const qsizetype at = text.indexOf(marker, 0, Qt::CaseInsensitive);
    if (at < 0)
        return {};
    QString rest = text.mid(at + marker.size()).trimmed();
    const qsizetype nested = rest.indexOf(QLatin1String(" > "));
    if (nested > 0)
        rest = rest.left(nested);
    rest.remove(QLatin1Char('"'));
    return rest.trimmed();
}

// The comparison is case-sensitive: pass text already in lower case and write the markers in lower
// case too.
bool hasAny(const QString &low, std::initializer_list<const char *> markers)
{
    for (const char *m : markers)
        if (low.contains(QLatin1String(m)))
            return true;
    return false;
}

// The engine refuses settings it dropped in a release by name:
// "The feature X has been removed and migrated to Y. Please update ..."
// (or "... has been removed. Please ..."). Gives X and Y; X is empty when
// the message is of another kind.
std::pair<QString, QString> removedFeature(const QString &error)
{
    // Both captures are lazy, so each ends at the first place where the rest of the pattern fits;
    // a replacement with dots in it, such as "B 1.2", is still taken whole up to ". Please
    // update".
    static const QRegularExpression removed(
        QStringLiteral("the feature (.+?) has been removed(?: and migrated to (.+?))?\\. please update"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = removed.match(error);
    if (!m.hasMatch())
        return {};
    const auto clean = [](QString s) { return s.remove(QLatin1Char('"')).trimmed(); };
    // When the message names no successor the second group takes no part in the match and the
    // second string is empty, which humanize() uses to choose its wording.
    return {clean(m.captured(1)), clean(m.captured(2))};
}

// The system service refuses, by member, what the program doesn't build:
// its engines say "not allowed in the service: MEMBER: why", its own check
// of the text "MEMBER: local sockets are not allowed" and the like.
QString serviceRefusal(const QString &error)
{
    static const QString engineMarker = QStringLiteral("not allowed in the service: ");
    static const QRegularExpression textRule(
        QStringLiteral("^(?:engine: )?(.+): (local sockets|file paths|values from the environment) are not allowed$"));
    QString member;
    QString why;
    // The marker may stand anywhere, so causes wrapped around it don't matter. "x: not allowed in
    // the service: inbounds: some reason" gives the member "inbounds" and "some reason" as the
    // why.
    if (const qsizetype at = error.indexOf(engineMarker); at >= 0) {
        const QString rest = error.mid(at + engineMarker.size()).trimmed();
        const qsizetype colon = rest.indexOf(QLatin1String(": "));
        // Without a second colon the whole rest is the member and the reason stays empty.
        member = colon > 0 ? rest.left(colon) : rest;
        why = colon > 0 ? rest.mid(colon + 2) : QString();
    } else if (const QRegularExpressionMatch m = textRule.match(error); m.hasMatch()) {
        // The optional "engine: " prefix is not part of the member: "engine: a.b: file paths are
        // not allowed" gives "a.b" and "file paths are not allowed".
        member = m.captured(1);
        why = m.captured(2) + QStringLiteral(" are not allowed");
    } else {
        // An empty result means the message is no refusal by the service, and humanize() goes on
        // to its next check.
        return {};
    }
    // Both values go into one arg() call, which fills the places in a single pass, so a "%2"
    // inside the member is not taken for a place to fill.
    return t(QStringLiteral("Служба Tavrine не запускает этот параметр конфигурации: %1 (%2). Уберите его из "
                            "конфигурации."),
             QStringLiteral("The Tavrine service doesn't run this setting of the configuration: %1 (%2). Remove it "
                            "from the configuration."))
        .arg(member, why);
}

} // namespace

// Returns the reason a certificate was refused, or an empty string when the error is about
// something else. Callers rely on that difference, so a recognised failure must never give an
// empty reason.
QString certificateReason(const QString &error)
{
    const QString low = error.toLower();
    // This marker is tried before the engine's own words and wins when a message holds both.
    if (const qsizetype at = low.indexOf(QLatin1String(kCertificateRefused)); at >= 0) {
        QString reason = error.mid(at + qsizetype(qstrlen(kCertificateRefused))).trimmed();
        if (reason.startsWith(QLatin1Char(':')))
            reason = reason.mid(1).trimmed();
        // A refusal without details still has to count as one, so it gives "?" instead of an empty
        // string.
        return reason.isEmpty() ? QStringLiteral("?") : reason;
    }
    // The engine's own words, when its log or a reply carries them.
    for (const char *marker : {"x509: ", "peer cert is "}) {
        const qsizetype at = low.indexOf(QLatin1String(marker));
        if (at < 0)
            continue;
        // "x509: " is looked for first, wherever "peer cert is " may stand. "failed > x509:
        // expired > more" gives "expired": the text after the marker, up to the next nested cause.
        QString reason = error.mid(at + qsizetype(qstrlen(marker)));
        const qsizetype nested = reason.indexOf(QLatin1String(" > "));
        return (nested > 0 ? reason.left(nested) : reason).trimmed();
    }
    return {};
}

// Expects a reason as certificateReason() gives it and puts it into the sentence as it stands, "?"
// included.
QString certificateText(const QString &reason)
{
    return t(QStringLiteral("Не удаётся проверить TLS-сертификат сервера (%1). Если вы доверяете серверу, "
                            "добавьте SHA-256 его сертификата (pinnedPeerCertSha256) в ссылку или форму сервера."),
             QStringLiteral("The server's TLS certificate can't be verified (%1). If you trust the server, add its "
                            "certificate's SHA-256 (pinnedPeerCertSha256) to the link or the server form."))
        .arg(reason);
}

// The first check that matches decides the answer. Before adding or moving one, look at which
// later checks its marker would hide and which earlier ones could catch its messages.
QString humanize(const QString &error)
{
    // The class includes "!", "@" and "-" because list names use them: "geolocation-!cn not found
    // in geosite" must give the whole name, not just "cn".
    static const QRegularExpression geoCode(QStringLiteral("([A-Za-z0-9_.!@-]+) not found in (geosite|geoip)"),
                                            QRegularExpression::CaseInsensitiveOption);
    // For finding markers only; values shown to the user are cut from error, which keeps their
    // case.
    const QString low = error.toLower();

    // The core's TUN provider failures come first: a provider's last output
    // lines, quoted in them, may hold any of the engine's words below.
    static const QRegularExpression notInstalled(QStringLiteral("^(sing-box|tun2proxy-bin) isn't installed next to the core"));
    if (const QRegularExpressionMatch m = notInstalled.match(error); m.hasMatch())
        return t(QStringLiteral("TUN-провайдер %1 не установлен рядом с ядром. Выберите в настройках другой "
                                "TUN-провайдер или переустановите Tavrine."),
                 QStringLiteral("The TUN provider %1 isn't installed next to the core. Choose another TUN provider in "
                                "the settings or reinstall Tavrine."))
            .arg(m.captured(1));
    // The quoted output may span several lines. Without the dot option the pattern would fail at
    // the first line break inside it, and the message would fall through to the engine checks.
    static const QRegularExpression quit(QStringLiteral("^(singbox|tun2proxy) quit: (.*)$"),
                                         QRegularExpression::DotMatchesEverythingOption);
    // The message calls the provider "singbox" while the user is shown "sing-box"; the other name
    // is used as it is.
    if (const QRegularExpressionMatch m = quit.match(error); m.hasMatch())
        return t(QStringLiteral("TUN-провайдер %1 завершился при запуске. Его последние строки: %2"),
                 QStringLiteral("The TUN provider %1 quit while starting. Its last lines: %2"))
            .arg(m.captured(1) == QLatin1String("singbox") ? QStringLiteral("sing-box") : m.captured(1),
                 m.captured(2));
    // Only a message that begins with these words counts; the same words quoted further in don't
    // match.
    if (error.startsWith(QLatin1String("sing-box doesn't tell programs apart")))
        return t(QStringLiteral("sing-box не различает программы на этом компьютере, и списки приложений и Block-лист "
                                "не могут действовать. Выключите маршрутизацию по приложениям или выберите Engine TUN "
                                "в «Дополнительных настройках → TUN»."),
                 QStringLiteral("sing-box can't tell programs apart on this computer, so the app lists and the block "
                                "list can't take effect. Turn per-app routing off or choose Engine TUN in Advanced "
                                "settings → TUN."));
    if (low.contains(QLatin1String("dns outbound: domain lists from geo files are not supported")))
        return t(QStringLiteral("Правила DNS-выхода (outbound «dns») в конфигурации берут списки доменов из geo файлов, "
                                "а ядро так не умеет. Уберите записи geosite: из правил DNS-выхода или перечислите "
                                "домены в них самих."),
                 QStringLiteral("The rules of the configuration's DNS outbound take domain lists from geo files, "
                                "which the core can't do. Remove the geosite: entries from the DNS outbound's rules "
                                "or list the domains in them."));
    // What follows the prefix is shown word for word. This has to stand above the engine checks:
    // "custom TUN configuration: invalid character" would otherwise be put down to the server's
    // configuration.
    static const QString custom = QStringLiteral("custom TUN configuration: ");
    if (error.startsWith(custom))
        return t(QStringLiteral("Ваша конфигурация sing-box не принята: %1"),
                 QStringLiteral("Your own sing-box configuration was refused: %1"))
            .arg(error.mid(custom.size()));

    // Ahead of the engine's markers because the member and reason it quotes are free text, which
    // may contain those words as well.
    if (const QString refused = serviceRefusal(error); !refused.isEmpty())
        return refused;

    // The init-statement keeps the reason, so the error is searched only once, and a non-empty
    // reason is itself the sign of a certificate failure.
    if (const QString reason = certificateReason(error); !reason.isEmpty())
        return certificateText(reason);
    if (hasAny(low, {"unsupported cipher method", "unknown cipher method"})) {
        // after() needs the exact marker to know where the value begins, so the one that matched
        // has to be worked out first. "unknown cipher method: abc" gives "abc".
        const QString cipher =
            after(error,
                  low.contains(QLatin1String("unsupported")) ? QStringLiteral("unsupported cipher method:")
                                                             : QStringLiteral("unknown cipher method:"));
        return t(QStringLiteral(
                     "Ядро не поддерживает шифр %1 этого сервера. Попросите у провайдера сервер с другим шифром."),
                 QStringLiteral("The core doesn't support this server's cipher %1. Ask the provider for a server with "
                                "another cipher."))
            .arg(cipher);
    }
    if (hasAny(low, {"unknown protocol:", "unknown transport protocol:", "unknown config id:"})) {
        // The engine says "unknown transport protocol: NAME" for a transport
        // it lacks, which holds the first marker's words but not its colon.
        QString marker = QStringLiteral("unknown config id:");
        // The marker found here sets where the value starts. For "unknown transport protocol: abc
        // > more" the first test fails, as "transport" stands between its words, the second
        // matches, and the user sees "abc".
        if (low.contains(QLatin1String("unknown protocol:")))
            marker = QStringLiteral("unknown protocol:");
        else if (low.contains(QLatin1String("unknown transport protocol:")))
            marker = QStringLiteral("unknown transport protocol:");
        const QString what = after(error, marker);
        return t(QStringLiteral(
                     "Ядро не знает протокол или параметр «%1» в конфигурации сервера. "
                     "Возможно, конфигурация сделана для другой версии прокси-движка, а Tavrine работает на Xray."),
                 QStringLiteral(
                     "The core doesn't know the protocol or setting «%1» in the server's configuration. "
                     "The configuration may have been made for another proxy engine version; Tavrine runs Xray."))
            .arg(what);
    }
    // The engine names the file before the code: "code not found in
    // geosite.dat: ZZ"; the older order is "ZZ not found in geosite".
    static const QRegularExpression fileThenCode(
        QStringLiteral("code not found in (geosite|geoip)\\.dat: ([A-Za-z0-9_.!@-]+)"),
        QRegularExpression::CaseInsensitiveOption);
    // The files that come with the program hold few sections; the rest
    // arrive with a routing profile's geo update, so the text names it.
    const auto missingCode = [](const QString &file, const QString &code) {
        // The patterns ignore case, so the file name may arrive as "GeoSite"; it is compared
        // without regard to case here and shown as "geosite.dat" below. The two files ship with
        // different sections, hence the two texts.
        const bool sites = file.compare(QLatin1String("geosite"), Qt::CaseInsensitive) == 0;
        const QString shipped = sites ? t(QStringLiteral("только «private»"), QStringLiteral("only «private»"))
                                      : t(QStringLiteral("только «private» и коды стран"),
                                          QStringLiteral("only «private» and the country codes"));
        return t(QStringLiteral("В файле %1 нет раздела «%2», который нужен правилам маршрутизации. В %1, который "
                                "идёт с Tavrine, есть %3: обновите geo файлы профиля маршрутизации, чтобы получить "
                                "«%2»."),
                 QStringLiteral("%1 has no section «%2» the routing rules need. The %1 that comes with Tavrine holds "
                                "%3: update the routing profile's geo files to get «%2»."))
            .arg(file.toLower() + QStringLiteral(".dat"), code, shipped);
    };
    // Must come before geoCode, which also matches this form: in "code not found in geosite.dat:
    // ZZ" it would take the word "code" for the missing section.
    if (const QRegularExpressionMatch m = fileThenCode.match(error); m.hasMatch())
        return missingCode(m.captured(1), m.captured(2));
    // Here the section is captured first and the file second, so the arguments change places.
    if (const QRegularExpressionMatch m = geoCode.match(error); m.hasMatch())
        return missingCode(m.captured(2), m.captured(1));
    // A 32-36 character id with a stray letter fails in the hex decoder of a
    // VLESS or VMess handler.
    const bool badIdHex = low.contains(QLatin1String("encoding/hex"))
        && hasAny(low, {"handler for protocol vless", "handler for protocol vmess"});
    // A hex failure counts only when the message also names a VLESS or VMess handler, since other
    // settings are hex as well and a bad one must not be reported as a wrong user id.
    if (badIdHex
        || hasAny(low, {"failed to parse id", "invalid id", "invalid user id", "invalid uuid", "failed to parse user"}))
        return t(QStringLiteral("Неверный идентификатор пользователя (UUID) в конфигурации сервера."),
                 QStringLiteral("The user id (UUID) in the server's configuration is invalid."));
    // The engine names the public key "password" in its REALITY message.
    if (low.contains(QLatin1String("reality: publickey == nil"))
        || (low.contains(QLatin1String("reality")) && hasAny(low, {"publickey", "public key", "\"password\""})))
        return t(QStringLiteral("Неверный или пустой публичный ключ REALITY в конфигурации сервера."),
                 QStringLiteral("The REALITY public key in the server's configuration is invalid or empty."));
    // Reached only when no public key marker was found next to "reality", so a message that holds
    // both is reported as a key problem.
    if (low.contains(QLatin1String("reality only supports")))
        return t(
            QStringLiteral("REALITY работает только с транспортами RAW, XHTTP и gRPC, а у сервера другой."),
            QStringLiteral("REALITY works only with the RAW, XHTTP and gRPC transports, and the server uses another."));
    if (low.contains(QLatin1String("invalid wireguard secret key")))
        return t(QStringLiteral("Неверный секретный ключ WireGuard в конфигурации сервера."),
                 QStringLiteral("The WireGuard secret key in the server's configuration is invalid."));
    // "failed to parse key" is a broad marker, so the REALITY and WireGuard key checks above get
    // the first say.
    if (hasAny(low,
               {"failed to parse certificate", "failed to parse raw certificate", "failed to load certificate",
                "failed to parse key"}))
        return t(QStringLiteral("Не удалось прочитать сертификат или ключ TLS из конфигурации сервера."),
                 QStringLiteral("Couldn't read the TLS certificate or key in the server's configuration."));
    // Tested before the general address check, so that a DNS message whose nested cause is
    // "invalid address" still points to the DNS server and not to the proxy server.
    if (hasAny(low, {"failed to parse name server", "failed to parse udp dns server"}))
        return t(QStringLiteral("Неверный адрес DNS-сервера в конфигурации."),
                 QStringLiteral("A DNS server address in the configuration is invalid."));
    if (hasAny(low, {"failed to parse address", "invalid address"}))
        return t(QStringLiteral("Неверный адрес сервера в конфигурации."),
                 QStringLiteral("A server address in the configuration is invalid."));
    // These words can appear as the inner cause of more specific failures, so they are tried late:
    // a message with both "invalid uuid" and "invalid character" is reported as a bad user id.
    if (hasAny(low,
               {"failed to parse json config", "failed to decode config", "invalid character", "unexpected end of json",
                "cannot unmarshal"}))
        return t(QStringLiteral("Конфигурация сервера повреждена или записана неверно (ошибка JSON)."),
                 QStringLiteral("The server's configuration is damaged or malformed (a JSON error)."));
    // A setting the engine dropped is not the server's fault: name it and
    // what replaced it, in the engine's own words.
    if (const auto [feature, replacement] = removedFeature(error); !feature.isEmpty()) {
        // With "The feature A has been removed. Please update" there is only A to name; with "and
        // migrated to B" the second text tells the user what to use instead.
        if (replacement.isEmpty())
            return t(QStringLiteral("Прокси-движок Tavrine больше не поддерживает %1. Уберите этот параметр из "
                                    "конфигурации."),
                     QStringLiteral("Tavrine's proxy engine no longer supports %1. Remove this setting from the "
                                    "configuration."))
                .arg(feature);
        return t(QStringLiteral("Прокси-движок Tavrine больше не поддерживает %1: вместо этого нужен %2. Обновите "
                                "конфигурацию."),
                 QStringLiteral("Tavrine's proxy engine no longer supports %1; it takes %2 instead. Update the "
                                "configuration."))
            .arg(feature, replacement);
    }
    // An unfamiliar message is shown as it came, untranslated, so that its details are not lost.
    return error;
}

} // namespace tavrine::CoreErrors
