// The humanizer's rules on real-shaped engine messages: which rule wins, the
// value it cuts out, and that unknown messages pass unchanged.
#include "connection/CoreErrors.h"
#include "lang/Lang.h"

#include <gtest/gtest.h>

using tavrine::CoreErrors::humanize;

namespace {

struct Case {
    const char *message;
    const char *expected; // English result
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << '"' << c.message << '"';
}

class HumanizeTest : public testing::TestWithParam<Case> { };

TEST_P(HumanizeTest, English)
{
    tavrine::Lang::setRussian(false);
    EXPECT_EQ(humanize(QString::fromUtf8(GetParam().message)), QString::fromUtf8(GetParam().expected));
}

const Case kCases[] = {
    // cipher: value cut before a nested cause, and an empty value at the end
    {"config: unknown cipher method: aes-128-xxx > something else",
     "The core doesn't support this server's cipher aes-128-xxx. Ask the provider for a server with another cipher."},
    {"failed to build: unsupported cipher method",
     "The core doesn't support this server's cipher . Ask the provider for a server with another cipher."},
    {"Unsupported Cipher Method: \"rc4\"; also invalid character",
     "The core doesn't support this server's cipher rc4; also invalid character. Ask the provider for a server with "
     "another cipher."},
    // protocol: quotes removed, any case
    {"Unknown Protocol: \"foo\"",
     "The core doesn't know the protocol or setting «foo» in the server's configuration. The configuration may have "
     "been made for another proxy engine version; Tavrine runs Xray."},
    {"infra/conf: unknown config id: grpc",
     "The core doesn't know the protocol or setting «grpc» in the server's configuration. The configuration may have "
     "been made for another proxy engine version; Tavrine runs Xray."},
    // geo code: file from the second group, code as written
    {"code NETFLIX not found in GeoSite", "geosite.dat has no section «NETFLIX» the routing rules need."},
    {"failed to load: ru not found in geoip: abc", "geoip.dat has no section «ru» the routing rules need."},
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
    // what the engine here refuses by name
    {"engine: REALITY is not supported by this engine",
     "Tavrine's proxy engine doesn't support REALITY, which this server needs. Choose another server or ask the "
     "provider for another configuration."},
    {"DNS through VPN: not supported by this engine",
     "Tavrine's proxy engine doesn't support DNS through VPN, which this server needs. Choose another server or ask "
     "the provider for another configuration."},
    // a refused certificate, as the core says it and as the engine does,
    // ahead of the rule for unreadable certificates
    {"server certificate not verified: self-signed certificate",
     "The server's TLS certificate can't be verified (self-signed certificate). If you trust the server, add its certificate's "
     "SHA-256 (pinnedPeerCertSha256) to the link or the server form."},
    {"v2ray.com/core/proxy/trojan: failed to flush payload > x509: certificate signed by unknown authority > more",
     "The server's TLS certificate can't be verified (certificate signed by unknown authority). If you trust the server, add its certificate's "
     "SHA-256 (pinnedPeerCertSha256) to the link or the server form."},
    {"server certificate not verified",
     "The server's TLS certificate can't be verified (?). If you trust the server, add its certificate's "
     "SHA-256 (pinnedPeerCertSha256) to the link or the server form."},
    // unknown and empty pass unchanged
    {"connection refused", "connection refused"},
    {"", ""},
};

INSTANTIATE_TEST_SUITE_P(Rules, HumanizeTest, testing::ValuesIn(kCases), [](const testing::TestParamInfo<Case> &info) {
    return "message" + std::to_string(info.index);
});

TEST(Humanize, LanguageIsReadAtEachCall)
{
    const QString message = QStringLiteral("code NETFLIX not found in GeoSite");
    tavrine::Lang::setRussian(true);
    EXPECT_EQ(humanize(message),
              QStringLiteral("В файле geosite.dat нет раздела «NETFLIX», который нужен правилам маршрутизации."));
    EXPECT_EQ(humanize(QStringLiteral("engine: REALITY is not supported by this engine")),
              QStringLiteral("Прокси-движок Tavrine не поддерживает REALITY, а этот сервер без него не работает. "
                             "Выберите другой сервер или попросите у провайдера другую конфигурацию."));
    EXPECT_EQ(humanize(QStringLiteral("connection refused")), QStringLiteral("connection refused"));
    EXPECT_EQ(humanize(QStringLiteral("server certificate not verified: self-signed certificate")),
              QStringLiteral("Не удаётся проверить TLS-сертификат сервера (self-signed certificate). Если вы "
                             "доверяете серверу, добавьте SHA-256 его сертификата (pinnedPeerCertSha256) в ссылку "
                             "или форму сервера."));
    tavrine::Lang::setRussian(false);
    EXPECT_EQ(humanize(message), QStringLiteral("geosite.dat has no section «NETFLIX» the routing rules need."));
}

} // namespace
