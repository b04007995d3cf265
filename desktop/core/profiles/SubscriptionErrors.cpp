/*
 * Turns the outcome of a download, an import or a save into one sentence for the user. Each
 * function builds its text through pick(), which receives the Russian and the English wording
 * together, and fills in the details afterwards. Where several explanations could fit, the order
 * of the tests decides, from the most specific to the most general: forStatus() goes from headers
 * to body to the bare status, and reason() from link prefixes to the first character of JSON.
 * badUrl() and leftOut() return an empty string when there is nothing to report.
 */
#include "profiles/SubscriptionErrors.h"

#include "lang/Lang.h"

#include <QStringList>
#include <QUrl>

namespace tavrine {

namespace {

// Callers apply arg() to whichever wording comes back, so both wordings of a pair must have the
// same placeholders.
QString pick(const QString &ru, const QString &en)
{
    return Lang::t(ru, en);
}

// The lookup is by exact bytes, so name has to be lower case like the map's keys. The value is
// forgiving about case and outer spaces: " True" counts, while "1" or a missing header does not.
bool headerSet(const QMap<QByteArray, QByteArray> &headers, const char *name)
{
    const auto it = headers.constFind(QByteArray(name));
    return it != headers.constEnd() && it->trimmed().toLower() == "true";
}

} // namespace

namespace SubscriptionErrors {

QString badUrl(const QString &url)
{
    const QString trimmed = url.trimmed();
    // StrictMode makes QUrl refuse a malformed link instead of repairing it. Outer spaces are cut
    // off first, so a link pasted with a line break still passes.
    const QUrl parsed(trimmed, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    // A URL can be valid for QUrl without naming a host, hence the separate test.
    if (parsed.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !parsed.host(QUrl::FullyDecoded).isEmpty())
        return {};
    return pick(QStringLiteral("Неверный формат ссылки на подписку: %1"),
                QStringLiteral("Invalid subscription link: %1"))
        .arg(trimmed);
}

QString forNetwork(int kind, const QString &errorString)
{
    // The cases are the numeric values of QNetworkReply::NetworkError. The kinds named here ignore
    // errorString; the rest show it as it came, whichever language is chosen.
    switch (kind) {
    case 4: // time-out
    case 5: // cancelled, which is how a transfer time-out ends
        return pick(QStringLiteral("Ошибка обновления подписки: таймаут сети"),
                    QStringLiteral("Subscription update failed: network timeout"));
    case 10:
        return pick(QStringLiteral("Слишком много перенаправлений"), QStringLiteral("Too many redirects"));
    case 11:
        return pick(QStringLiteral("Небезопасное перенаправление"), QStringLiteral("Insecure redirect"));
    default:
        return pick(QStringLiteral("Ошибка сети: %1"), QStringLiteral("Network error: %1")).arg(errorString);
    }
}

QString forStatus(int status, const QMap<QByteArray, QByteArray> &headers, const QByteArray &body)
{
    const QString mismatch = pick(QStringLiteral("Подписка заблокирована: HWID не совпадает"),
                                  QStringLiteral("The subscription is blocked: the HWID doesn't match"));
    // The headers are tested before the status and whatever it is: a 404 with x-hwid-limit set to
    // true reports the device limit, not a missing page.
    if (headerSet(headers, "x-hwid-max-devices-reached") || headerSet(headers, "x-hwid-limit"))
        return pick(QStringLiteral("Достигнут лимит устройств подписки: отвяжите лишнее устройство у провайдера"),
                    QStringLiteral("The subscription's device limit is reached: unlink a device at the provider"));
    if (headerSet(headers, "x-hwid-not-supported"))
        return pick(QStringLiteral("Провайдер требует HWID: включите «Передавать HWID» в настройках подписки"),
                    QStringLiteral("The provider requires a HWID: turn on «Send HWID» in the subscription's settings"));
    if (headerSet(headers, "x-hwid-mismatch") || headerSet(headers, "x-hwid-not-match"))
        return mismatch;
    if (status == 401 || status == 403) {
        // Some refusals are explained only in the body. Looking at the first 4096 bytes bounds the
        // work, and "hwid" must appear along with the phrase, since a mismatch alone could be
        // about something else.
        const QByteArray lower = body.left(4096).toLower();
        if (lower.contains("hwid") && (lower.contains("mismatch") || lower.contains("not match")))
            return mismatch;
    }
    // Comes after the body test, which would otherwise never be reached for a 403.
    if (status == 403)
        return pick(QStringLiteral("Администратор подписки ограничил доступ. Обратитесь в поддержку"),
                    QStringLiteral("The subscription's administrator restricted access. Contact support"));
    // The status goes in first: being digits, it cannot bring in a placeholder that the second
    // arg() would fill by mistake. A 401 without any hint ends as "HTTP 401 unauthorized".
    return pick(QStringLiteral("Сервер вернул ошибку: HTTP %1 %2"),
                QStringLiteral("The server returned an error: HTTP %1 %2"))
        .arg(status)
        .arg(statusName(status));
}

QString statusName(int status)
{
    struct Phrase {
        int status;
        const char *ru;
        const char *en;
    };
    static const Phrase phrases[] = {
        {400, "некорректный запрос", "bad request"},
        {401, "требуется авторизация", "unauthorized"},
        {403, "доступ запрещён", "forbidden"},
        {404, "не найдено", "not found"},
        {405, "метод не разрешён", "method not allowed"},
        {406, "неприемлемый запрос", "not acceptable"},
        {408, "истекло время ожидания запроса", "request timeout"},
        {409, "конфликт", "conflict"},
        {410, "ресурс удалён", "gone"},
        {413, "слишком большой запрос", "payload too large"},
        {414, "слишком длинный адрес", "URI too long"},
        {415, "неподдерживаемый тип данных", "unsupported media type"},
        {429, "слишком много запросов", "too many requests"},
        {500, "внутренняя ошибка сервера", "internal server error"},
        {501, "не реализовано", "not implemented"},
        {502, "ошибка шлюза", "bad gateway"},
        {503, "сервис недоступен", "service unavailable"},
        {504, "шлюз не отвечает", "gateway timeout"},
    };
    // A status outside the table, such as 418, falls through to the unknown error. The phrases are
    // UTF-8 bytes, so fromUtf8() is needed for the Russian ones to survive.
    for (const Phrase &p : phrases) {
        if (p.status == status)
            return pick(QString::fromUtf8(p.ru), QString::fromUtf8(p.en));
    }
    return pick(QStringLiteral("неизвестная ошибка"), QStringLiteral("unknown error"));
}

QString noServers()
{
    return pick(QStringLiteral("В подписке нет поддерживаемых серверов"),
                QStringLiteral("The subscription has no supported servers"));
}

QString leftOut(const LeftOutLines::Count &count)
{
    if (count.total() == 0)
        return {};
    // Only groups that have entries become parts. With two unsupported servers of kind X and one
    // unreadable link, the English text is "Entries left out: 3 (not supported — X: 2; unreadable
    // links — 1)". Commas separate kinds and semicolons separate groups, so the nested list stays
    // readable.
    QStringList parts;
    if (!count.unsupported.isEmpty()) {
        QStringList kinds;
        for (auto it = count.unsupported.cbegin(); it != count.unsupported.cend(); ++it)
            kinds << QStringLiteral("%1: %2").arg(it.key()).arg(it.value());
        parts << pick(QStringLiteral("не поддерживаются — %1"), QStringLiteral("not supported — %1"))
                     .arg(kinds.join(QLatin1String(", ")));
    }
    if (count.unreadable > 0)
        parts << pick(QStringLiteral("нечитаемых ссылок — %1"), QStringLiteral("unreadable links — %1"))
                     .arg(count.unreadable);
    if (count.other > 0)
        parts << pick(QStringLiteral("строк без ссылки на сервер — %1"), QStringLiteral("lines with no server link — %1"))
                     .arg(count.other);
    return pick(QStringLiteral("Пропущено записей: %1 (%2)"), QStringLiteral("Entries left out: %1 (%2)"))
        .arg(count.total())
        .arg(parts.join(QLatin1String("; ")));
}

QString webPage()
{
    return pick(QStringLiteral("По адресу подписки пришла веб-страница, а не список серверов: проверьте ссылку"),
                QStringLiteral("The subscription's address gave a web page, not a server list: check the link"));
}

QString tooLarge(qint64 maxBytes)
{
    // Whole MiB, rounded down: 33554432 bytes give 32, and a limit of one and a half MiB would
    // show as 1. Limits should be whole MiB for the text to be exact.
    const qint64 mib = maxBytes / (1024 * 1024);
    return pick(QStringLiteral("Подписка слишком большая: больше %1 МиБ"),
                QStringLiteral("The subscription is too large: over %1 MiB"))
        .arg(mib);
}

} // namespace SubscriptionErrors

namespace ImportErrors {

QString emptyClipboard()
{
    return pick(QStringLiteral("Буфер обмена пуст"), QStringLiteral("The clipboard is empty"));
}

QString reason(const QString &text)
{
    const QString trimmed = text.trimmed();
    // Text of nothing but white space counts as an empty clipboard too.
    if (trimmed.isEmpty())
        return emptyClipboard();
    const QString head = trimmed.section(QLatin1Char('\n'), 0, 0).trimmed().toLower();
    auto startsWith = [&](const char *prefix) { return head.startsWith(QLatin1String(prefix)); };

    if (startsWith("http://") || startsWith("https://"))
        return pick(QStringLiteral("Неверная ссылка на подписку"), QStringLiteral("Invalid subscription link"));
    // For these schemes the answer is final: either the line mentions routing anywhere, or the
    // action is unknown. Neither the server table nor the JSON tests are reached.
    for (const char *scheme : {"tavrine://", "happ://", "incy://", "v2raytun://"}) {
        if (!startsWith(scheme))
            continue;
        if (head.contains(QLatin1String("routing")) || head.contains(QLatin1String("import_route")))
            return pick(QStringLiteral("Неверные данные профиля маршрутизации"),
                        QStringLiteral("Invalid routing profile data"));
        return pick(QStringLiteral("Неизвестное действие ссылки"), QStringLiteral("Unknown link action"));
    }
    // Gets the whole text with its case intact, not just the first line, and runs before the table
    // so that a recognised unsupported kind is named rather than called an invalid configuration.
    const QString kind = LeftOutLines::unsupportedKind(trimmed);
    if (!kind.isEmpty())
        return unsupported(kind);
    struct Link {
        const char *prefix;
        const char *label;
    };
    static const Link links[] = {
        {"vless://", "VLESS"},         {"vmess://", "VMess"},   {"ss://", "Shadowsocks"},      {"socks://", "SOCKS"},
        {"socks5://", "SOCKS"},        {"trojan://", "Trojan"}, {"hysteria2://", "Hysteria2"}, {"hy2://", "Hysteria2"},
        {"wireguard://", "WireGuard"}, {"wg://", "WireGuard"},
    };
    for (const Link &l : links) {
        if (startsWith(l.prefix))
            return pick(QStringLiteral("Неверная конфигурация %1"), QStringLiteral("Invalid %1 configuration"))
                .arg(QLatin1String(l.label));
    }
    // JSON is told by its first character alone and not parsed here; that is enough to choose
    // between the array and the single-configuration wording.
    if (trimmed.startsWith(QLatin1Char('[')))
        return pick(QStringLiteral("Неверный массив JSON-конфигураций"),
                    QStringLiteral("Invalid array of JSON configurations"));
    if (trimmed.startsWith(QLatin1Char('{')))
        return pick(QStringLiteral("Неверная JSON-конфигурация"), QStringLiteral("Invalid JSON configuration"));
    return pick(QStringLiteral("Не удалось разобрать конфигурацию"), QStringLiteral("Couldn't read the configuration"));
}

QString unsupported(const QString &kind)
{
    // WireGuard needs its own answer because its links are accepted and only its configuration
    // file is not; the general sentence would wrongly deny both. The prefix test also covers a
    // longer kind that starts with the name.
    if (kind.startsWith(QLatin1String("WireGuard")))
        return pick(QStringLiteral("Файл конфигурации WireGuard ([Interface]/[Peer]) программа не читает: "
                                   "добавьте ссылку wireguard:// или JSON-конфигурацию Xray"),
                    QStringLiteral("This program doesn't read WireGuard's own configuration file ([Interface]/[Peer]): "
                                   "add a wireguard:// link or an Xray JSON configuration instead"));
    return pick(QStringLiteral("Серверы %1 программа не поддерживает"),
                QStringLiteral("This program doesn't support %1 servers"))
        .arg(kind);
}

QString alreadyAdded()
{
    return pick(QStringLiteral("Эти серверы уже добавлены"), QStringLiteral("These servers are already added"));
}

// saveProfile() gives this for no server, for several, and for a single one without engine JSON.
QString notOneConfiguration()
{
    return pick(QStringLiteral("Нужна ровно одна JSON-конфигурация Xray с разделом outbounds"),
                QStringLiteral("Expected exactly one Xray JSON configuration with an outbounds section"));
}

// Serves both a write that failed and the refusal to save over a damaged file that has no copy;
// why tells them apart and is shown untranslated.
QString saveFailed(const QString &why)
{
    return pick(QStringLiteral("Не удалось сохранить список серверов: %1"),
                QStringLiteral("Couldn't save the server list: %1"))
        .arg(why);
}

} // namespace ImportErrors

} // namespace tavrine
