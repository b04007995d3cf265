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

bool hasAny(const QString &low, std::initializer_list<const char *> markers)
{
    for (const char *m : markers)
        if (low.contains(QLatin1String(m)))
            return true;
    return false;
}

// The core names what the engine here lacks ("engine: REALITY is not
// supported by this engine") rather than letting a configuration run weaker.
const QLatin1String kUnsupported("not supported by this engine");

QString unsupportedFeature(const QString &error)
{
    QString head = error.left(error.indexOf(kUnsupported, 0, Qt::CaseInsensitive)).trimmed();
    if (head.endsWith(QLatin1String(" is")))
        head.chop(3);
    else if (head.endsWith(QLatin1Char(':')))
        head.chop(1);
    const qsizetype colon = head.lastIndexOf(QLatin1String(": "));
    if (colon >= 0)
        head = head.mid(colon + 2);
    head.remove(QLatin1Char('"'));
    return head.trimmed();
}

} // namespace

QString certificateReason(const QString &error)
{
    const QString low = error.toLower();
    if (const qsizetype at = low.indexOf(QLatin1String(kCertificateRefused)); at >= 0) {
        QString reason = error.mid(at + qsizetype(qstrlen(kCertificateRefused))).trimmed();
        if (reason.startsWith(QLatin1Char(':')))
            reason = reason.mid(1).trimmed();
        return reason.isEmpty() ? QStringLiteral("?") : reason;
    }
    // The engine's own words, when its log or a reply carries them.
    if (const qsizetype at = low.indexOf(QLatin1String("x509: ")); at >= 0) {
        QString reason = error.mid(at + 6);
        const qsizetype nested = reason.indexOf(QLatin1String(" > "));
        return (nested > 0 ? reason.left(nested) : reason).trimmed();
    }
    return {};
}

QString certificateText(const QString &reason)
{
    return t(QStringLiteral("Не удаётся проверить TLS-сертификат сервера (%1). Если вы доверяете серверу, "
                            "добавьте SHA-256 его сертификата (pinnedPeerCertSha256) в ссылку или форму сервера."),
             QStringLiteral("The server's TLS certificate can't be verified (%1). If you trust the server, add its "
                            "certificate's SHA-256 (pinnedPeerCertSha256) to the link or the server form."))
        .arg(reason);
}

QString humanize(const QString &error)
{
    static const QRegularExpression geoCode(QStringLiteral("([A-Za-z0-9_.!@-]+) not found in (geosite|geoip)"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QString low = error.toLower();

    if (const QString reason = certificateReason(error); !reason.isEmpty())
        return certificateText(reason);
    if (hasAny(low, {"unsupported cipher method", "unknown cipher method"})) {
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
    if (hasAny(low, {"unknown protocol:", "unknown config id:"})) {
        const QString what =
            after(error,
                  low.contains(QLatin1String("unknown protocol:")) ? QStringLiteral("unknown protocol:")
                                                                   : QStringLiteral("unknown config id:"));
        return t(QStringLiteral(
                     "Ядро не знает протокол или параметр «%1» в конфигурации сервера. "
                     "Возможно, конфигурация сделана для другой версии прокси-движка, а Tavrine работает на Xray."),
                 QStringLiteral(
                     "The core doesn't know the protocol or setting «%1» in the server's configuration. "
                     "The configuration may have been made for another proxy engine version; Tavrine runs Xray."))
            .arg(what);
    }
    if (const QRegularExpressionMatch m = geoCode.match(error); m.hasMatch()) {
        const QString file = m.captured(2).toLower() + QStringLiteral(".dat");
        return t(QStringLiteral("В файле %1 нет раздела «%2», который нужен правилам маршрутизации."),
                 QStringLiteral("%1 has no section «%2» the routing rules need."))
            .arg(file, m.captured(1));
    }
    if (hasAny(low, {"failed to parse id", "invalid id", "invalid user id", "failed to parse user"}))
        return t(QStringLiteral("Неверный идентификатор пользователя (UUID) в конфигурации сервера."),
                 QStringLiteral("The user id (UUID) in the server's configuration is invalid."));
    // The engine names the public key "password" in its REALITY message.
    if (low.contains(QLatin1String("reality: publickey == nil"))
        || (low.contains(QLatin1String("reality")) && hasAny(low, {"publickey", "public key", "invalid \"password\""})))
        return t(QStringLiteral("Неверный или пустой публичный ключ REALITY в конфигурации сервера."),
                 QStringLiteral("The REALITY public key in the server's configuration is invalid or empty."));
    if (low.contains(QLatin1String("reality only supports")))
        return t(
            QStringLiteral("REALITY работает только с транспортами RAW, XHTTP и gRPC, а у сервера другой."),
            QStringLiteral("REALITY works only with the RAW, XHTTP and gRPC transports, and the server uses another."));
    if (low.contains(QLatin1String("invalid wireguard secret key")))
        return t(QStringLiteral("Неверный секретный ключ WireGuard в конфигурации сервера."),
                 QStringLiteral("The WireGuard secret key in the server's configuration is invalid."));
    if (hasAny(low,
               {"failed to parse certificate", "failed to parse raw certificate", "failed to load certificate",
                "failed to parse key"}))
        return t(QStringLiteral("Не удалось прочитать сертификат или ключ TLS из конфигурации сервера."),
                 QStringLiteral("Couldn't read the TLS certificate or key in the server's configuration."));
    if (hasAny(low, {"failed to parse name server", "failed to parse udp dns server"}))
        return t(QStringLiteral("Неверный адрес DNS-сервера в конфигурации."),
                 QStringLiteral("A DNS server address in the configuration is invalid."));
    if (low.contains(QLatin1String("failed to parse address")))
        return t(QStringLiteral("Неверный адрес сервера в конфигурации."),
                 QStringLiteral("A server address in the configuration is invalid."));
    if (hasAny(low, {"failed to parse json config", "invalid character", "unexpected end of json", "cannot unmarshal"}))
        return t(QStringLiteral("Конфигурация сервера повреждена или записана неверно (ошибка JSON)."),
                 QStringLiteral("The server's configuration is damaged or malformed (a JSON error)."));
    if (error.contains(kUnsupported, Qt::CaseInsensitive))
        return t(QStringLiteral("Прокси-движок Tavrine не поддерживает %1, а этот сервер без него не работает. "
                                "Выберите другой сервер или попросите у провайдера другую конфигурацию."),
                 QStringLiteral("Tavrine's proxy engine doesn't support %1, which this server needs. "
                                "Choose another server or ask the provider for another configuration."))
            .arg(unsupportedFeature(error));
    return error;
}

} // namespace tavrine::CoreErrors
