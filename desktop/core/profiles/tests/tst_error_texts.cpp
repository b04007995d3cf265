/*
 * Checks the wording of subscription, network, HTTP status and import errors in English and
 * Russian. The table-driven tests take an input and its two expected texts from a row, switch the
 * language, ask for the text and compare, first in English and then in Russian. The language is
 * one setting shared by the whole process, so a check has to set it before asking for a text. No
 * repository, server or file is involved.
 */
#include "profiles/SubscriptionErrors.h"

#include "lang/Lang.h"

#include <QtTest>

using namespace tavrine;

// QtTest calls a slot ending in _data to fill the table for the slot of the same name, then runs
// that slot once per row. The two are matched by name alone, so rename them together.
class TestErrorTexts : public QObject {
    Q_OBJECT
private slots:
    // Runs after each row, also after a failed one. A comparison that fails in the English half
    // leaves its slot at once, and this still puts Russian back for the next row.
    void cleanup() { Lang::setRussian(true); }

    void badUrl_data();
    void badUrl();
    void forNetwork_data();
    void forNetwork();
    void statusNames_data();
    void statusNames();
    void reason_data();
    void reason();
    // Has no table because the order of the calls is what it tests.
    void followsTheSwitchAtEachCall();
};

// An empty expected text means that the link is accepted.
void TestErrorTexts::badUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("russian");

    // Spaces around the link do not count against it. In the ftp row below they are also missing
    // from the message, which quotes the trimmed link.
    QTest::newRow("usable, spaces around") << "  https://127.0.0.1/sub  "
                                           << ""
                                           << "";
    // The scheme is matched without regard to case, and plain http with a port is accepted.
    QTest::newRow("http in capitals") << "HTTP://localhost:8080/x"
                                      << ""
                                      << "";
    QTest::newRow("ftp") << " ftp://host/sub "
                         << "Invalid subscription link: ftp://host/sub"
                         << "Неверный формат ссылки на подписку: ftp://host/sub";
    // The scheme is a good one, but the third slash starts the path, so the host is empty.
    QTest::newRow("https without host") << "https:///sub"
                                        << "Invalid subscription link: https:///sub"
                                        << "Неверный формат ссылки на подписку: https:///sub";
    QTest::newRow("no url at all") << "just text"
                                   << "Invalid subscription link: just text"
                                   << "Неверный формат ссылки на подписку: just text";
}

void TestErrorTexts::badUrl()
{
    QFETCH(QString, url);
    QFETCH(QString, english);
    QFETCH(QString, russian);
    Lang::setRussian(false);
    // An accepted link must give an empty text in both languages, so the same comparison serves
    // good and bad rows.
    QCOMPARE(SubscriptionErrors::badUrl(url), english);
    Lang::setRussian(true);
    QCOMPARE(SubscriptionErrors::badUrl(url), russian);
}

// The kind is passed as a bare number, and the row name says which case it is.
void TestErrorTexts::forNetwork_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("russian");

    QTest::newRow("time-out") << 4 << "Subscription update failed: network timeout"
                              << "Ошибка обновления подписки: таймаут сети";
    // A cancelled download reads the same as a timed-out one, so the user sees one message for
    // both.
    QTest::newRow("cancelled") << 5 << "Subscription update failed: network timeout"
                               << "Ошибка обновления подписки: таймаут сети";
    QTest::newRow("redirects") << 10 << "Too many redirects"
                               << "Слишком много перенаправлений";
    QTest::newRow("insecure redirect") << 11 << "Insecure redirect"
                                       << "Небезопасное перенаправление";
    // A kind without a text of its own falls back to the general wording, with the detail appended
    // untranslated.
    QTest::newRow("other") << 1 << "Network error: Connection refused"
                           << "Ошибка сети: Connection refused";
}

void TestErrorTexts::forNetwork()
{
    QFETCH(int, kind);
    QFETCH(QString, english);
    QFETCH(QString, russian);
    Lang::setRussian(false);
    // The same detail goes in for each row. The four rows with a fixed text thereby also show that
    // it is left out there.
    QCOMPARE(SubscriptionErrors::forNetwork(kind, "Connection refused"), english);
    Lang::setRussian(true);
    QCOMPARE(SubscriptionErrors::forNetwork(kind, "Connection refused"), russian);
}

void TestErrorTexts::statusNames_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("russian");

    // The last two rows, 418 and 0, stand for numbers without a name of their own and must give
    // the general "unknown error".
    const struct {
        int status;
        const char *en;
        const char *ru;
    } table[] = {
        {400, "bad request", "некорректный запрос"},
        {401, "unauthorized", "требуется авторизация"},
        {403, "forbidden", "доступ запрещён"},
        {404, "not found", "не найдено"},
        {405, "method not allowed", "метод не разрешён"},
        {406, "not acceptable", "неприемлемый запрос"},
        {408, "request timeout", "истекло время ожидания запроса"},
        {409, "conflict", "конфликт"},
        {410, "gone", "ресурс удалён"},
        {413, "payload too large", "слишком большой запрос"},
        {414, "URI too long", "слишком длинный адрес"},
        {415, "unsupported media type", "неподдерживаемый тип данных"},
        {429, "too many requests", "слишком много запросов"},
        {500, "internal server error", "внутренняя ошибка сервера"},
        {501, "not implemented", "не реализовано"},
        {502, "bad gateway", "ошибка шлюза"},
        {503, "service unavailable", "сервис недоступен"},
        {504, "gateway timeout", "шлюз не отвечает"},
        {418, "unknown error", "неизвестная ошибка"},
        {0, "unknown error", "неизвестная ошибка"},
    };
    // The row is named after its number, so a failure is reported as, say, statusNames(404). The
    // literals are UTF-8 and are decoded here for the Cyrillic text.
    for (const auto &row : table)
        QTest::addRow("%d", row.status) << row.status << QString::fromUtf8(row.en) << QString::fromUtf8(row.ru);
}

void TestErrorTexts::statusNames()
{
    QFETCH(int, status);
    QFETCH(QString, english);
    QFETCH(QString, russian);
    Lang::setRussian(false);
    QCOMPARE(SubscriptionErrors::statusName(status), english);
    // The full message is built around the name: 404 gives "The server returned an error: HTTP 404
    // not found". Only the English frame is compared here; the text for 403 is checked in
    // followsTheSwitchAtEachCall().
    if (status != 403) // which has a text of its own
        QCOMPARE(SubscriptionErrors::forStatus(status, {}, {}),
                 QStringLiteral("The server returned an error: HTTP %1 %2").arg(status).arg(english));
    Lang::setRussian(true);
    QCOMPARE(SubscriptionErrors::statusName(status), russian);
}

// Each row is a pasted text that could not be imported; its form decides which explanation the
// user gets.
void TestErrorTexts::reason_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("russian");

    // Spaces, tabs and line breaks alone count as an empty clipboard.
    QTest::newRow("white space") << " \n\t "
                                 << "The clipboard is empty"
                                 << "Буфер обмена пуст";
    // Unlike badUrl(), this message does not quote the link.
    QTest::newRow("http link") << "https://x.example/sub"
                               << "Invalid subscription link"
                               << "Неверная ссылка на подписку";
    QTest::newRow("own routing link") << "tavrine://routing/add/xyz"
                                      << "Invalid routing profile data"
                                      << "Неверные данные профиля маршрутизации";
    // A routing link of another client is recognised as such and gets the same text as the
    // program's own.
    QTest::newRow("outside import_route") << "v2raytun://import_route/xyz"
                                          << "Invalid routing profile data"
                                          << "Неверные данные профиля маршрутизации";
    // The scheme is matched without regard to case, and an action other than routing gets the
    // general link message.
    QTest::newRow("own connect link") << "TAVRINE://connect"
                                      << "Unknown link action"
                                      << "Неизвестное действие ссылки";
    QTest::newRow("outside client link") << "happ://add/x"
                                         << "Unknown link action"
                                         << "Неизвестное действие ссылки";
    QTest::newRow("vless") << "vless://x"
                           << "Invalid VLESS configuration"
                           << "Неверная конфигурация VLESS";
    // Leading spaces and capitals do not hide the protocol.
    QTest::newRow("vmess in capitals") << "  VMESS://x"
                                       << "Invalid VMess configuration"
                                       << "Неверная конфигурация VMess";
    QTest::newRow("ss") << "ss://x"
                        << "Invalid Shadowsocks configuration"
                        << "Неверная конфигурация Shadowsocks";
    QTest::newRow("socks") << "socks://x"
                           << "Invalid SOCKS configuration"
                           << "Неверная конфигурация SOCKS";
    QTest::newRow("socks5") << "socks5://x"
                            << "Invalid SOCKS configuration"
                            << "Неверная конфигурация SOCKS";
    QTest::newRow("trojan") << "trojan://x"
                            << "Invalid Trojan configuration"
                            << "Неверная конфигурация Trojan";
    QTest::newRow("hysteria2") << "hysteria2://x"
                               << "Invalid Hysteria2 configuration"
                               << "Неверная конфигурация Hysteria2";
    QTest::newRow("hy2") << "hy2://x"
                         << "Invalid Hysteria2 configuration"
                         << "Неверная конфигурация Hysteria2";
    QTest::newRow("wireguard") << "wireguard://x"
                               << "Invalid WireGuard configuration"
                               << "Неверная конфигурация WireGuard";
    // The VLESS link on the second line must not change the answer.
    QTest::newRow("wg, first line decides") << "wg://x\nvless://y"
                                            << "Invalid WireGuard configuration"
                                            << "Неверная конфигурация WireGuard";
    QTest::newRow("json array") << " [1]"
                                << "Invalid array of JSON configurations"
                                << "Неверный массив JSON-конфигураций";
    // This is well-formed JSON, so the message speaks of the configuration and not of the syntax.
    QTest::newRow("json object") << "{\"a\":1}"
                                 << "Invalid JSON configuration"
                                 << "Неверная JSON-конфигурация";
    // This row and the next two name protocols that are known but not supported. The text must say
    // so, since "invalid" would send the user looking for a typing error.
    QTest::newRow("tuic") << "TUIC://uuid:pw@host:443"
                          << "This program doesn't support TUIC servers"
                          << "Серверы TUIC программа не поддерживает";
    QTest::newRow("ssr") << "ssr://abc"
                         << "This program doesn't support ShadowsocksR servers"
                         << "Серверы ShadowsocksR программа не поддерживает";
    QTest::newRow("hysteria 1 is not hysteria2") << "hysteria://host:443?auth=x"
                                                 << "This program doesn't support Hysteria 1 servers"
                                                 << "Серверы Hysteria 1 программа не поддерживает";
    const QString wireGuardFile = QStringLiteral("This program doesn't read WireGuard's own configuration file "
                                                 "([Interface]/[Peer]): add a wireguard:// link or an Xray JSON "
                                                 "configuration instead");
    const QString wireGuardFileRu = QStringLiteral("Файл конфигурации WireGuard ([Interface]/[Peer]) программа не "
                                                   "читает: добавьте ссылку wireguard:// или JSON-конфигурацию Xray");
    // Begins with a bracket just as a JSON array does, so it has to be told apart from the "json
    // array" row.
    QTest::newRow("wireguard file") << "[Interface]\nPrivateKey = k\n\n[Peer]\nEndpoint = h:51820"
                                    << wireGuardFile << wireGuardFileRu;
    // The section need not be on the first line, and its name may be in small letters.
    QTest::newRow("wireguard file after a comment") << "# home\n[interface]\nAddress = 10.0.0.2/32\n[peer]\n"
                                                    << wireGuardFile << wireGuardFileRu;
    // The last resort, for text that fits none of the forms above.
    QTest::newRow("anything else") << "hello"
                                   << "Couldn't read the configuration"
                                   << "Не удалось разобрать конфигурацию";
}

void TestErrorTexts::reason()
{
    QFETCH(QString, text);
    QFETCH(QString, english);
    QFETCH(QString, russian);
    Lang::setRussian(false);
    QCOMPARE(ImportErrors::reason(text), english);
    Lang::setRussian(true);
    QCOMPARE(ImportErrors::reason(text), russian);
}

void TestErrorTexts::followsTheSwitchAtEachCall()
{
    Lang::setRussian(false);
    // Fetched before the switch and compared after it: a text already handed out must keep its
    // language.
    const QString english = SubscriptionErrors::forStatus(403, {}, {});
    Lang::setRussian(true);
    QCOMPARE(english, QStringLiteral("The subscription's administrator restricted access. Contact support"));
    // The same call as above now has to answer in Russian; a text cached at the first call would
    // fail here.
    QCOMPARE(SubscriptionErrors::forStatus(403, {}, {}),
             QStringLiteral("Администратор подписки ограничил доступ. Обратитесь в поддержку"));
    QCOMPARE(ImportErrors::emptyClipboard(), QStringLiteral("Буфер обмена пуст"));
}

// Runs on a core application, so the test needs no display.
QTEST_GUILESS_MAIN(TestErrorTexts)
#include "tst_error_texts.moc"
