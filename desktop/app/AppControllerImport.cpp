// How servers reach the controller: pasted or dropped text, links of our
// own scheme and the outside client's, text files and QR pictures.
#include "AppController.h"

#include "engine/ResetDemand.h"
#include "importer/Base64Text.h"
#include "importer/DeepLink.h"
#include "lang/Lang.h"
#include "profiles/SubscriptionErrors.h"
#include "qr/QrReader.h"
#include "routing/RoutingImport.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace tavrine {

namespace {

QString localPath(const QUrl &file)
{
    return file.isLocalFile() ? file.toLocalFile() : file.toString();
}

QSet<QString> profileIds(const StoredData &data)
{
    QSet<QString> ids;
    for (const Profile &p : data.profiles)
        ids.insert(p.id);
    return ids;
}

// The engine verifies every certificate and refuses a link's request not to:
// a server whose link asks for it would otherwise be refused only at connect.
int insecureCount(const StoredData &data, const QSet<QString> &known)
{
    int count = 0;
    for (const Profile &p : data.profiles) {
        if (known.contains(p.id))
            continue;
        const bool fromLink = p.outbound && p.outbound->allowInsecure && p.outbound->pinnedPeerCertSha256.isEmpty();
        if (fromLink || p.engineJson.contains(QLatin1String("\"allowInsecure\":true")))
            ++count;
    }
    return count;
}

QString insecureText(int count)
{
    return Lang::t(QStringLiteral("Серверов, чья ссылка отключает проверку сертификата (allowInsecure): %1. "
                                  "Программа всегда проверяет сертификаты и эту настройку ссылки не использует"),
                   QStringLiteral("Servers whose link turns off the certificate check (allowInsecure): %1. "
                                  "This program always verifies certificates and doesn't use the link's setting"))
        .arg(count);
}

} // namespace

QString AppController::importNotes(const QSet<QString> &knownProfiles, const QString &subscriptionId) const
{
    QStringList notes;
    const QString leftOut = m_repository->leftOutOf(subscriptionId);
    if (!leftOut.isEmpty())
        notes << leftOut;
    if (const int insecure = insecureCount(m_repository->storedData(), knownProfiles))
        notes << insecureText(insecure);
    return notes.join(QLatin1String(". "));
}

QString AppController::serversAddedText(int count)
{
    return t(QStringLiteral("Добавлено серверов: %1"), QStringLiteral("Servers added: %1")).arg(count);
}

void AppController::importText(const QString &text)
{
    const QString cleaned = decodedSubscriptionLink(text.trimmed());
    if (cleaned.isEmpty()) {
        emit importFailed(ImportErrors::emptyClipboard(), QString());
        return;
    }
    if (handleDeepLink(cleaned))
        return;
    if (const std::optional<QString> url = resetDemand(cleaned)) {
        emit subscriptionResetRequested(*url, QString(), false, false);
        return;
    }
    QSet<QString> known;
    for (const Subscription &subscription : m_repository->storedData().subscriptions)
        known.insert(subscription.id);
    const QSet<QString> knownProfiles = profileIds(m_repository->storedData());
    m_repository->import(cleaned, [this, cleaned, known, knownProfiles](int added, const QString &error) {
        if (!error.isEmpty()) {
            AppLog::instance().add(AppLog::Ui, true, QStringLiteral("import: ") + error);
            emit importFailed(error, cleaned);
            return;
        }
        QStringList fresh;
        for (const Subscription &subscription : m_repository->storedData().subscriptions) {
            if (!known.contains(subscription.id))
                fresh << subscription.id;
        }
        const QString notes = importNotes(knownProfiles, fresh.isEmpty() ? QString() : fresh.first());
        if (!notes.isEmpty())
            AppLog::instance().add(AppLog::Ui, false, QStringLiteral("import: ") + notes);
        showMessage(notes.isEmpty() ? serversAddedText(added) : serversAddedText(added) + QStringLiteral(". ") + notes);
        for (const QString &id : std::as_const(fresh))
            pingGroup(id);
    });
}

bool AppController::handleDeepLink(const QString &text)
{
    if (RoutingImport::isLink(text)) {
        importRouting(text);
        return true;
    }
    const std::optional<DeepLink> link = DeepLink::parse(text);
    if (!link)
        return false;
    switch (link->kind) {
    case DeepLink::Add: {
        const QString payload = decodedSubscriptionLink(link->payload);
        if (const std::optional<QString> url = resetDemand(payload)) {
            emit showRequested();
            emit subscriptionResetRequested(*url, QString(), false, false);
            break;
        }
        const QSet<QString> knownProfiles = profileIds(m_repository->storedData());
        m_repository->import(link->payload, [this, knownProfiles](int added, const QString &error) {
            if (!error.isEmpty()) {
                showMessage(error);
                return;
            }
            const QString notes = importNotes(knownProfiles, QString());
            showMessage(notes.isEmpty() ? serversAddedText(added)
                                        : serversAddedText(added) + QStringLiteral(". ") + notes);
        });
        break;
    }
    case DeepLink::RoutingOff:
    case DeepLink::RoutingAdd:
        importRouting(text);
        break;
    case DeepLink::Connect:
        m_connection->connectSelected();
        break;
    case DeepLink::Disconnect:
    case DeepLink::Close:
        m_connection->disconnectNow();
        break;
    case DeepLink::Toggle:
        m_connection->toggle();
        break;
    case DeepLink::Open:
    case DeepLink::Scan:
        emit showRequested();
        break;
    case DeepLink::Encrypted:
        showMessage(t(QStringLiteral("Зашифрованные ссылки Happ может открыть только сам Happ"),
                      QStringLiteral("Encrypted Happ links can only be opened by Happ itself")));
        break;
    }
    return true;
}

QString AppController::importFile(const QUrl &file)
{
    const QString path = localPath(file);
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix != QLatin1String("json") && suffix != QLatin1String("txt") && suffix != QLatin1String("conf"))
        return qrFromFile(file);
    QString text;
    QFile in(path);
    if (in.size() <= MaxImportFileBytes && in.open(QIODevice::ReadOnly)) {
        // Read one byte past the limit, so a file that grew since the size
        // check is still refused rather than read in part.
        const QByteArray bytes = in.read(MaxImportFileBytes + 1);
        if (bytes.size() <= MaxImportFileBytes) {
            text = QString::fromUtf8(bytes);
            if (text.startsWith(QChar(0xFEFF)))
                text.remove(0, 1);
        }
    }
    if (text.trimmed().isEmpty())
        showMessage(
            t(QStringLiteral("Файл пуст или слишком большой"), QStringLiteral("The file is empty or too large")));
    return text;
}

QString AppController::qrFromFile(const QUrl &file)
{
    const QStringList texts = QrReader::readFile(localPath(file));
    if (texts.isEmpty()) {
        showMessage(
            t(QStringLiteral("QR-код на картинке не найден"), QStringLiteral("No QR code found in the picture")));
        return {};
    }
    return texts.join(QLatin1Char('\n'));
}

} // namespace tavrine
