// The humanizer's rules on the engine's own messages: which rule wins, the
// value it cuts out, and that unknown messages pass unchanged; then the
// engine refusing broken configurations for real.
#include "connection/CoreErrors.h"
#include "lang/Lang.h"
#include "routing/tests/GeoFileWriter.h"

#include "EngineCheck.h"
#include "Prerequisite.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

using tavrine::CoreErrors::humanize;

namespace {

// One row of the table: a message as humanize receives it and the complete sentence it has to
// return. Both are plain UTF-8 literals, since the sentences hold characters such as « that are
// not ASCII.
struct Case {
    // Often a chain of causes joined by " > ", the outermost first. The telling part may come
    // last, as in the Shadowsocks row ending in "unknown cipher method: rc4-md5".
    const char *message;
    // Equal to the message in rows where no rule may apply, such as "connection refused" and the
    // empty text.
    const char *expected; // English result
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it a failing row would be shown as the raw bytes of two pointers instead of the message.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << '"' << c.message << '"';
}

class HumanizeTest : public testing::TestWithParam<Case> { };

// Compares the whole sentence, so a changed word in a rule's text fails here too. Some rows fit
// two rules and pin down which one wins: "failed to parse json config: invalid user id" must give
// the user id sentence and not the JSON one, so moving a rule inside humanize can break a row that
// belongs to another.
TEST_P(HumanizeTest, English)
{
    // The language is shared by the whole process, and another test switches it to Russian.
    // Setting it here keeps each row independent of the order in which tests run.
    tavrine::Lang::setRussian(false);
    // Both literals are decoded as UTF-8; read as Latin-1, the quotes « and » would turn into
    // other characters.
    EXPECT_EQ(humanize(QString::fromUtf8(GetParam().message)), QString::fromUtf8(GetParam().expected));
}

// Rows are grouped by rule. In the first, the text after "cipher method: " is cut at " > ", which
// leaves aes-128-xxx. With nothing after the words the cipher is empty and a space stays before
// the full stop, whereas a certificate message without a reason gets "?" in its place. A refused
// setting is split at the first colon followed by a space: inbounds["in"].port: 81: ports below
// 1024 gives the path inbounds["in"].port and a reason that still starts with 81, and the colon in
// "env:HOME" splits nothing.
const Case kCases[] = {
    // cipher: value cut before a nested cause, and an empty value at the end
    {"config: unknown cipher method: aes-128-xxx > something else",
     "The core doesn't support this server's cipher aes-128-xxx. Ask the provider for a server with another cipher."},
    {"failed to build: unsupported cipher method",
     "The core doesn't support this server's cipher . Ask the provider for a server with another cipher."},
    {"Unsupported Cipher Method: \"rc4\"; also invalid character",
     "The core doesn't support this server's cipher rc4; also invalid character. Ask the provider for a server with "
     "another cipher."},
    // as this engine words it, whole
    {"configuration: infra/conf: failed to build outbound config with tag  > infra/conf: failed to build outbound "
     "handler for protocol shadowsocks > infra/conf: unknown cipher method: rc4-md5",
     "The core doesn't support this server's cipher rc4-md5. Ask the provider for a server with another cipher."},
    // protocol: quotes removed, any case
    {"Unknown Protocol: \"foo\"",
     "The core doesn't know the protocol or setting «foo» in the server's configuration. The configuration may have "
     "been made for another proxy engine version; Tavrine runs Xray."},
    {"infra/conf: unknown config id: grpc",
     "The core doesn't know the protocol or setting «grpc» in the server's configuration. The configuration may have "
     "been made for another proxy engine version; Tavrine runs Xray."},
    {"configuration: infra/conf: failed to build outbound config with tag  > infra/conf: failed to load outbound "
     "detour config for protocol foo > infra/conf: unknown config id: foo",
     "The core doesn't know the protocol or setting «foo» in the server's configuration. The configuration may have "
     "been made for another proxy engine version; Tavrine runs Xray."},
    {"infra/conf: failed to build stream settings for outbound detour > infra/conf: Config: unknown transport "
     "protocol: foo",
     "The core doesn't know the protocol or setting «foo» in the server's configuration. The configuration may have "
     "been made for another proxy engine version; Tavrine runs Xray."},
    // geo code: file from the second group, code as written
    {"code NETFLIX not found in GeoSite", "geosite.dat has no section «NETFLIX» the routing rules need."
     " The geosite.dat that comes with Tavrine holds only «private»: update the routing profile's geo files to get «NETFLIX»."},
    {"failed to load: ru not found in geoip: abc", "geoip.dat has no section «ru» the routing rules need."
     " The geoip.dat that comes with Tavrine holds only «private» and the country codes: update the routing profile's geo files to get «ru»."},
    {"configuration: infra/conf: failed to build routing configuration > infra/conf: invalid field rule > "
     "infra/conf: failed to parse domain rule: geosite:zz > infra/conf: failed to load geosite: ZZ > infra/conf: "
     "code not found in geosite.dat: ZZ",
     "geosite.dat has no section «ZZ» the routing rules need."
     " The geosite.dat that comes with Tavrine holds only «private»: update the routing profile's geo files to get «ZZ»."},
    {"infra/conf: failed to load GeoIP: xx > infra/conf: code not found in geoip.dat: XX",
     "geoip.dat has no section «XX» the routing rules need."
     " The geoip.dat that comes with Tavrine holds only «private» and the country codes: update the routing profile's geo files to get «XX»."},
    // user id: too long for a name, or a stray letter in a UUID's hex
    {"infra/conf: failed to build outbound handler for protocol vless > common/uuid: invalid UUID: "
     "this-is-not-a-uuid-and-longer-than-thirty",
     "The user id (UUID) in the server's configuration is invalid."},
    {"infra/conf: failed to build outbound handler for protocol vmess > encoding/hex: invalid byte: U+007A 'z'",
     "The user id (UUID) in the server's configuration is invalid."},
    // REALITY's key, which this engine also reads as "password"
    {"infra/conf: failed to build stream settings for outbound detour > infra/conf: Failed to build REALITY "
     "config. > infra/conf: invalid \"password\": abc",
     "The REALITY public key in the server's configuration is invalid or empty."},
    {"infra/conf: Failed to build REALITY config. > infra/conf: empty \"password\"",
     "The REALITY public key in the server's configuration is invalid or empty."},
    {"infra/conf: failed to build stream settings for outbound detour > infra/conf: REALITY only supports RAW, "
     "XHTTP and gRPC for now.",
     "REALITY works only with the RAW, XHTTP and gRPC transports, and the server uses another."},
    {"infra/conf: failed to build outbound handler for protocol wireguard > infra/conf: invalid WireGuard secret "
     "key: %winfra/conf: failed to deserialize key > illegal base64 data at input byte 0",
     "The WireGuard secret key in the server's configuration is invalid."},
    {"infra/conf: Failed to build TLS config. > infra/conf: failed to parse certificate > open /x.pem: no such "
     "file or directory",
     "Couldn't read the TLS certificate or key in the server's configuration."},
    // the DNS rule comes before the JSON one the decoder's words would match
    {"configuration: infra/conf/serial: failed to decode config: &{Name:stdin: Format:json} > infra/conf/serial: "
     "failed to read config file > infra/conf: failed to parse name server: 5",
     "A DNS server address in the configuration is invalid."},
    {"infra/conf: failed to load outbound detour config for protocol vless > infra/conf: invalid address: 5 > json: "
     "cannot unmarshal number into Go value of type string",
     "A server address in the configuration is invalid."},
    {"configuration: infra/conf/serial: failed to decode config: &{Name:stdin: Format:json} > infra/conf/serial: "
     "failed to read config file > unexpected EOF",
     "The server's configuration is damaged or malformed (a JSON error)."},
    // settings this engine dropped: named, and not blamed on the server
    {"infra/conf: Failed to build TLS config. > common/errors: The feature \"allowInsecure\" has been removed and "
     "migrated to \"pinnedPeerCertSha256\". Please update your config(s) according to release note and "
     "documentation.",
     "Tavrine's proxy engine no longer supports allowInsecure; it takes pinnedPeerCertSha256 instead. Update the "
     "configuration."},
    {"infra/conf: Failed to build mKCP config. > common/errors: The feature mkcp header & seed has been removed and "
     "migrated to finalmask/udp header-* & mkcp-original & mkcp-aes128gcm. Please update your config(s) according "
     "to release note and documentation.",
     "Tavrine's proxy engine no longer supports mkcp header & seed; it takes finalmask/udp header-* & mkcp-original "
     "& mkcp-aes128gcm instead. Update the configuration."},
    {"common/errors: The feature Flow for Trojan has been removed. Please update your config(s) according to release "
     "note and documentation.",
     "Tavrine's proxy engine no longer supports Flow for Trojan. Remove this setting from the configuration."},
    // order decides overlaps
    {"failed to parse json config: invalid user id", "The user id (UUID) in the server's configuration is invalid."},
    {"REALITY: invalid public key", "The REALITY public key in the server's configuration is invalid or empty."},
    {"reality: publicKey == nil", "The REALITY public key in the server's configuration is invalid or empty."},
    {"reality only supports raw",
     "REALITY works only with the RAW, XHTTP and gRPC transports, and the server uses another."},
    {"invalid WireGuard secret key", "The WireGuard secret key in the server's configuration is invalid."},
    {"tls: failed to parse key: bad", "Couldn't read the TLS certificate or key in the server's configuration."},
    {"failed to parse name server: 1.2.3", "A DNS server address in the configuration is invalid."},
    {"failed to parse address: x..y", "A server address in the configuration is invalid."},
    {"unexpected end of JSON input", "The server's configuration is damaged or malformed (a JSON error)."},
    {"json: cannot unmarshal string into Go value",
     "The server's configuration is damaged or malformed (a JSON error)."},
    // a refused certificate, as the core says it and as the engine does,
    // ahead of the rule for unreadable certificates
    {"server certificate not verified: self-signed certificate",
     "The server's TLS certificate can't be verified (self-signed certificate). If you trust the server, add its certificate's "
     "SHA-256 (pinnedPeerCertSha256) to the link or the server form."},
    {"proxy/trojan: failed to flush payload > tls: failed to verify certificate: x509: certificate signed by "
     "unknown authority > more",
     "The server's TLS certificate can't be verified (certificate signed by unknown authority). If you trust the server, add its certificate's "
     "SHA-256 (pinnedPeerCertSha256) to the link or the server form."},
    {"transport/internet/tls: peer cert is invalid (against root CAs and verifyPeerCertByName)",
     "The server's TLS certificate can't be verified (invalid (against root CAs and verifyPeerCertByName)). If you "
     "trust the server, add its certificate's SHA-256 (pinnedPeerCertSha256) to the link or the server form."},
    {"server certificate not verified",
     "The server's TLS certificate can't be verified (?). If you trust the server, add its certificate's "
     "SHA-256 (pinnedPeerCertSha256) to the link or the server form."},
    // the core's TUN providers, before the engine's words their output holds
    {"sing-box isn't installed next to the core",
     "The TUN provider sing-box isn't installed next to the core. Choose another TUN provider in the settings or "
     "reinstall Tavrine."},
    {"tun2proxy-bin isn't installed next to the core",
     "The TUN provider tun2proxy-bin isn't installed next to the core. Choose another TUN provider in the settings "
     "or reinstall Tavrine."},
    {"singbox quit: FATAL decode config: invalid character 'x'; exit",
     "The TUN provider sing-box quit while starting. Its last lines: FATAL decode config: invalid character 'x'; "
     "exit"},
    {"tun2proxy quit: no output", "The TUN provider tun2proxy quit while starting. Its last lines: no output"},
    {"sing-box doesn't tell programs apart, so the rules by program can't be applied",
     "sing-box can't tell programs apart on this computer, so the app lists and the block list can't take effect. "
     "Turn per-app routing off or choose Engine TUN in Advanced settings → TUN."},
    {"custom TUN configuration: route.rule_set.path names a file, which is not allowed",
     "Your own sing-box configuration was refused: route.rule_set.path names a file, which is not allowed"},
    {"the sing-box quit: x", "the sing-box quit: x"},
    {"start: dns outbound: domain lists from geo files are not supported in its rules",
     "The rules of the configuration's DNS outbound take domain lists from geo files, which the core can't do. Remove "
     "the geosite: entries from the DNS outbound's rules or list the domains in them."},
    // the system service's refusals, by the engine and by its text rules
    {"engine: not allowed in the service: routing.rules[0].webhook: webhooks are not allowed",
     "The Tavrine service doesn't run this setting of the configuration: routing.rules[0].webhook (webhooks are not "
     "allowed). Remove it from the configuration."},
    {"engine: not allowed in the service: inbounds[\"in\"].port: 81: ports below 1024 are not allowed",
     "The Tavrine service doesn't run this setting of the configuration: inbounds[\"in\"].port (81: ports below 1024 "
     "are not allowed). Remove it from the configuration."},
    {"listen \"[/run/x]\": local sockets are not allowed",
     "The Tavrine service doesn't run this setting of the configuration: listen \"[/run/x]\" (local sockets are not "
     "allowed). Remove it from the configuration."},
    {"listen \"env:HOME\": values from the environment are not allowed",
     "The Tavrine service doesn't run this setting of the configuration: listen \"env:HOME\" (values from the "
     "environment are not allowed). Remove it from the configuration."},
    // unknown and empty pass unchanged
    {"connection refused", "connection refused"},
    {"", ""},
};

// Turns each row into a test of its own, so one wrong sentence doesn't hide the others.
INSTANTIATE_TEST_SUITE_P(Rules, HumanizeTest, testing::ValuesIn(kCases), [](const testing::TestParamInfo<Case> &info) {
    // Test names may hold only letters, digits and underscores and must be unique, which rules out
    // the messages themselves. The index does both, but a row inserted in the middle renames all
    // the rows after it: the old message5 becomes message6.
    return "message" + std::to_string(info.index);
});

// Humanizes one message in Russian and, at the end, the same one in English. If the texts were
// built once and kept, the last check would still get Russian. The calls in between cover rules
// whose value has to be carried into the translated sentence.
TEST(Humanize, LanguageIsReadAtEachCall)
{
    // Kept in a variable because the first and the last check must use exactly the same input,
    // with the language as the only difference.
    const QString message = QStringLiteral("code NETFLIX not found in GeoSite");
    tavrine::Lang::setRussian(true);
    // The section name is copied as the message wrote it, and it stands in the sentence twice; the
    // file name is taken from "GeoSite" and becomes geosite.dat.
    EXPECT_EQ(humanize(message),
              QStringLiteral("В файле geosite.dat нет раздела «NETFLIX», который нужен правилам маршрутизации. В "
                             "geosite.dat, который идёт с Tavrine, есть только «private»: обновите geo файлы "
                             "профиля маршрутизации, чтобы получить «NETFLIX»."));
    // Two values are cut out here, the dropped setting and the one that replaces it. Both lose
    // their quotes, and the second ends before ". Please update".
    EXPECT_EQ(humanize(QStringLiteral("common/errors: The feature \"allowInsecure\" has been removed and migrated "
                                      "to \"pinnedPeerCertSha256\". Please update your config(s).")),
              QStringLiteral("Прокси-движок Tavrine больше не поддерживает allowInsecure: вместо этого нужен "
                             "pinnedPeerCertSha256. Обновите конфигурацию."));
    // There is no "migrated to" in this message, so the other form of the sentence applies: it
    // asks to remove the setting and doesn't name a successor. The setting's name has spaces and
    // no quotes, and is still taken whole.
    EXPECT_EQ(humanize(QStringLiteral("The feature Flow for Trojan has been removed. Please update your config(s).")),
              QStringLiteral("Прокси-движок Tavrine больше не поддерживает Flow for Trojan. Уберите этот параметр "
                             "из конфигурации."));
    // A message without a rule stays in the engine's words in Russian as well.
    EXPECT_EQ(humanize(QStringLiteral("connection refused")), QStringLiteral("connection refused"));
    // The program's name comes from the message, with its -bin ending, and is not translated.
    EXPECT_EQ(humanize(QStringLiteral("tun2proxy-bin isn't installed next to the core")),
              QStringLiteral("TUN-провайдер tun2proxy-bin не установлен рядом с ядром. Выберите в настройках "
                             "другой TUN-провайдер или переустановите Tavrine."));
    // The message says singbox and the sentence says sing-box, so the name is mapped and not
    // copied. What follows "quit: " is program output and stays as it is.
    EXPECT_EQ(humanize(QStringLiteral("singbox quit: no output")),
              QStringLiteral("TUN-провайдер sing-box завершился при запуске. Его последние строки: no output"));
    // The leading "engine: not allowed in the service: " is dropped and the rest is split: metrics
    // is the setting, and the words after the next colon go into the brackets. Only the sentence
    // around them is Russian, the reason stays English.
    EXPECT_EQ(humanize(QStringLiteral("engine: not allowed in the service: metrics: the engine's metrics are not allowed")),
              QStringLiteral("Служба Tavrine не запускает этот параметр конфигурации: metrics (the engine's metrics "
                             "are not allowed). Уберите его из конфигурации."));
    // Only the prefix up to the first colon is replaced; the explanation after it is passed on
    // untranslated.
    EXPECT_EQ(humanize(QStringLiteral("custom TUN configuration: exactly one inbound, of type tun")),
              QStringLiteral("Ваша конфигурация sing-box не принята: exactly one inbound, of type tun"));
    // The reason after the colon moves into the brackets, and the advice that follows is the same
    // whatever the reason is.
    EXPECT_EQ(humanize(QStringLiteral("server certificate not verified: self-signed certificate")),
              QStringLiteral("Не удаётся проверить TLS-сертификат сервера (self-signed certificate). Если вы "
                             "доверяете серверу, добавьте SHA-256 его сертификата (pinnedPeerCertSha256) в ссылку "
                             "или форму сервера."));
    // Needed for the check below, and it also leaves the process in English for the tests that run
    // afterwards. The checks above are EXPECT and don't end the test, so this line is reached even
    // when one of them fails.
    tavrine::Lang::setRussian(false);
    EXPECT_EQ(humanize(message), QStringLiteral("geosite.dat has no section «NETFLIX» the routing rules need."
                                                 " The geosite.dat that comes with Tavrine holds only «private»: update the routing profile's geo files to get «NETFLIX»."));
}

// The engine itself refusing broken configurations, each answer humanized:
// the texts above are only worth as much as the engine still says them.
TEST(Humanize, TheEnginesOwnRefusals)
{
    // Path of the engine's own program. The test runs it once for each configuration below instead
    // of relying on recorded messages.
    const QString engine = tavrine::test::enginePath();
    TAVRINE_REQUIRE(QFileInfo(engine).isExecutable(), "the engine " + engine.toStdString());
    // The expected sentences below are English, so the language is set here and not taken from
    // whichever test ran before.
    tavrine::Lang::setRussian(false);

    // Stands in for the directory with the geo files and is deleted when the test ends.
    QTemporaryDir assets;
    // The file is valid but holds only the section CN. The rule geosite:zz therefore fails because
    // its section is missing; without the file the engine would complain about that instead, and
    // the geo code case would test something else.
    ASSERT_TRUE(tavrine::test::writeFile(assets.filePath("geosite.dat"),
                                         tavrine::test::geo::siteEntry("CN", {"example.cn"})));

    // A fragment without outer braces, which takes the place of %1 in the configurations that use
    // it. It is well formed, so a refusal comes from the part that each case breaks.
    const QString inbound =
        QStringLiteral(R"("inbounds":[{"tag":"in","port":10808,"listen":"127.0.0.1","protocol":"socks"}])");
    // Builds a complete VLESS configuration in which only the user id and the stream settings
    // vary. The stream argument goes in without quotes, so it must be a whole JSON object, "{}"
    // when there is nothing to set.
    const auto vless = [&](const char *id, const char *stream) {
        // Placeholders are matched by number and not by position: the id goes to %2 although %3
        // stands earlier in the text. All three are filled by a single arg call, so a percent sign
        // inside one value is not taken for the place of another.
        return QStringLiteral(R"({%1,"outbounds":[{"tag":"proxy","protocol":"vless","streamSettings":%3,)"
                              R"("settings":{"vnext":[{"address":"127.0.0.1","port":443,)"
                              R"("users":[{"id":"%2","encryption":"none"}]}]}}]})")
            .arg(inbound, QLatin1String(id), QLatin1String(stream));
    };
    // A well-formed user id for the cases that are about the stream settings; with a bad one the
    // engine could refuse the id instead.
    const char *uuid = "b831381d-6324-4d53-ad4f-8cda48b30811";
    // Each case breaks one thing. The bad id has 41 characters, because a short one would pass as
    // a name. REALITY over WebSocket carries a full-length key where the case before it has "abc",
    // so that the transport is what gets refused. The WireGuard secret "!!!" is not base64, and
    // the JSON case has a comma before the closing bracket.
    const struct {
        // A label for the failure output only; nothing is decided by it.
        const char *what;
        // The complete configuration text, handed to the engine unchanged, which is how the JSON
        // case can be malformed.
        QString config;
        // The whole sentence for the user, compared exactly. A new engine version that words a
        // refusal differently shows up here as the engine's raw text in place of the sentence.
        const char *expected;
    } cases[] = {
        {"long id", vless("this-is-not-a-uuid-and-longer-than-thirty", "{}"),
         "The user id (UUID) in the server's configuration is invalid."},
        {"REALITY key",
         vless(uuid, R"({"network":"tcp","security":"reality","realitySettings":{"serverName":"a.example",)"
                     R"("publicKey":"abc","fingerprint":"chrome"}})"),
         "The REALITY public key in the server's configuration is invalid or empty."},
        {"REALITY over WebSocket",
         vless(uuid, R"({"network":"ws","security":"reality","realitySettings":{"serverName":"a.example",)"
                     R"("publicKey":"Z84J2IelR9ch3k8VtlVhhs5ycBUlXA7wHBWcBrjqnAw","fingerprint":"chrome"}})"),
         "REALITY works only with the RAW, XHTTP and gRPC transports, and the server uses another."},
        {"transport", vless(uuid, R"({"network":"foo"})"),
         "The core doesn't know the protocol or setting «foo» in the server's configuration. The configuration may "
         "have been made for another proxy engine version; Tavrine runs Xray."},
        {"QUIC transport", vless(uuid, R"({"network":"quic"})"),
         "Tavrine's proxy engine no longer supports QUIC transport (without web service, etc.); it takes XHTTP "
         "stream-one H3 instead. Update the configuration."},
        {"allowInsecure", vless(uuid, R"({"security":"tls","tlsSettings":{"allowInsecure":true}})"),
         "Tavrine's proxy engine no longer supports allowInsecure; it takes pinnedPeerCertSha256 instead. Update the "
         "configuration."},
        {"cipher",
         QStringLiteral(R"({%1,"outbounds":[{"protocol":"shadowsocks","settings":{"servers":[{"address":"127.0.0.1",)"
                        R"("port":1,"method":"aes-128-xxx","password":"p"}]}}]})")
             .arg(inbound),
         "The core doesn't support this server's cipher aes-128-xxx. Ask the provider for a server with another "
         "cipher."},
        {"WireGuard key",
         QStringLiteral(R"({%1,"outbounds":[{"protocol":"wireguard","settings":{"secretKey":"!!!","peers":[)"
                        R"({"endpoint":"127.0.0.1:51820","publicKey":"cGVlci1wdWJsaWMta2V5LWZvci10ZXN0cy1vbmx5LiE="}]}}]})")
             .arg(inbound),
         "The WireGuard secret key in the server's configuration is invalid."},
        {"geo code",
         QStringLiteral(R"({%1,"outbounds":[{"tag":"direct","protocol":"freedom"}],)"
                        R"("routing":{"rules":[{"domain":["geosite:zz"],"outboundTag":"direct"}]}})")
             .arg(inbound),
         "geosite.dat has no section «ZZ» the routing rules need."
         " The geosite.dat that comes with Tavrine holds only «private»: update the routing profile's geo files to get «ZZ»."},
        {"JSON", QStringLiteral(R"({"outbounds":[{"protocol":"freedom"},]})"),
         "The server's configuration is damaged or malformed (a JSON error)."},
    };
    for (const auto &c : cases) {
        // Lets the engine judge the configuration, with the temporary directory as the place of
        // its geo files, and returns its exit code and what it printed.
        const tavrine::test::EngineVerdict verdict = tavrine::test::engineTest(c.config, assets.path());
        // A code of 0 would mean that the engine accepted the configuration, leaving no refusal to
        // humanize. ASSERT ends the whole test here, so the cases after this one don't run.
        ASSERT_GT(verdict.exitCode, 0) << c.what << "\n" << verdict.output.toStdString();
        // The engine's log lines (dated, written from another thread, so in
        // any order) are not the refusal.
        static const QRegularExpression logLine(QStringLiteral("^\\d{4}/\\d\\d/\\d\\d "));
        // Split into lines because a log line can stand before, between or after those of the
        // refusal, so cutting at a fixed place would not work.
        QStringList lines = verdict.output.split(u'\n');
        // Drops each line that starts with a date and a space. Left in, such a line could end up
        // inside the value that a rule cuts out, for instance behind the cipher's name.
        lines.removeIf([](const QString &line) { return logLine.match(line).hasMatch(); });
        // Trimming takes away the line feed at the end of the output; otherwise it could become
        // part of a value that runs to the end of the message, as in "unknown cipher method:
        // aes-128-xxx".
        const QString refusal = lines.join(u'\n').trimmed();
        // Both sides are compared as UTF-8 bytes, so « and » match the literals. The raw refusal
        // is printed on failure, as it shows whether the engine's wording or the rule has changed.
        EXPECT_EQ(humanize(refusal).toStdString(), c.expected) << c.what << "\n" << refusal.toStdString();
    }
}

} // namespace
