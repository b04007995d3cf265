/*
 * Keeps a local copy of the promotion cards and turns it into the list a view shows. load() builds
 * that list from the cache directory alone; refresh() downloads a new promo.json, received()
 * checks it and fetches its pictures, and finish() stores it, removes leftover files and calls
 * load() again. New data thus reaches the cards by way of the disk. m_busy spans a whole refresh,
 * so each way out of it has to clear the flag, or later refreshes return at once.
 */
#include "promo/Promo.h"

#include "log/AppLog.h"
#include "model/Endpoints.h"
#include "telemetry/MakerRequest.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>
#include <memory>

namespace tavrine {

namespace {

const QString ListName = QStringLiteral("promo.json");

const QStringList &marks()
{
    static const QStringList names {QStringLiteral("telegram"), QStringLiteral("instagram"),
                                    QStringLiteral("whatsapp"), QStringLiteral("vk"),
                                    QStringLiteral("youtube"),  QStringLiteral("globe")};
    return names;
}

void log(const QString &text, bool error = false)
{
    AppLog::instance().add(AppLog::Init, error, text);
}

// false, or a number equal to 0, hides; anything else shows.
bool shown(const QJsonValue &value)
{
    if (value.isBool())
        return value.toBool();
    if (value.isDouble())
        return value.toDouble() != 0;
    // A missing member arrives as an undefined value and ends here, so cards show unless told
    // otherwise.
    return true;
}

// A plain string is stored under the empty key, an object under its lowered member names. With
// both "EN" and "en" present, "EN" is visited first and "en" replaces it.
QVariantMap texts(const QJsonValue &value)
{
    QVariantMap out;
    if (value.isString()) {
        if (!value.toString().trimmed().isEmpty())
            out.insert(QString(), value.toString());
        return out;
    }
    const QJsonObject object = value.toObject();
    // QJsonObject visits its members in the order of their names.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.value().isString() && !it.value().toString().trimmed().isEmpty())
            out.insert(it.key().toLower(), it.value().toString());
    }
    return out;
}

QStringList colors(const QJsonValue &value)
{
    const QJsonArray list = value.isArray() ? value.toArray() : QJsonArray {value};
    QStringList out;
    for (const QJsonValue &entry : list) {
        QString digits = entry.toString().trimmed();
        if (digits.startsWith(QLatin1Char('#')))
            digits.remove(0, 1);
        static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]+$"));
        if (!hex.match(digits).hasMatch())
            continue;
        // Each short digit is doubled: "abc" becomes "aabbcc" and leaves as "#AABBCC". Five digits
        // match neither length below and are dropped.
        if (digits.size() == 3)
            digits = QString(2, digits[0]) + QString(2, digits[1]) + QString(2, digits[2]);
        if (digits.size() == 6 || digits.size() == 8)
            out << QLatin1Char('#') + digits.toUpper();
    }
    return out;
}

// Leaving equal bytes alone keeps the file's modification time, which load() puts into the picture
// URL. QSaveFile replaces the target only on commit(), so a failed write leaves the old file
// whole.
bool writeIfChanged(const QString &path, const QByteArray &data)
{
    QFile current(path);
    if (current.open(QIODevice::ReadOnly) && current.readAll() == data)
        return true;
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit();
}

} // namespace

Promo::Promo(const QString &cacheDir, QObject *parent)
    : QObject(parent)
    , m_cacheDir(cacheDir)
{
    if (const QString folder = QString::fromUtf8(MakerPromoFolder); !folder.isEmpty())
        bases << folder;
    load();
}

// platform must be lower case, since only the card's entries are lowered. Broken JSON gives the
// same empty list as a hidden promotion, so a caller that needs the difference has to check the
// syntax itself.
QList<Promo::Card> Promo::parse(const QByteArray &data, const QString &platform)
{
    const QJsonObject top = QJsonDocument::fromJson(data).object();
    if (top.isEmpty() || !shown(top.value(QStringLiteral("show"))))
        return {};
    QList<Card> out;
    for (const QJsonValue &value : top.value(QStringLiteral("cards")).toArray()) {
        const QJsonObject card = value.toObject();
        if (!shown(card.value(QStringLiteral("show"))))
            continue;
        // Without an array there is no filter and the card stays; an empty array matches nothing
        // and hides it.
        if (const QJsonValue platforms = card.value(QStringLiteral("platforms")); platforms.isArray()) {
            bool match = false;
            for (const QJsonValue &entry : platforms.toArray())
                match = match || entry.toVariant().toString().toLower() == platform;
            if (!match)
                continue;
        }
        Card parsed;
        parsed.url = card.value(QStringLiteral("url")).toString().trimmed();
        if (!parsed.url.startsWith(QLatin1String("https://")) && !parsed.url.startsWith(QLatin1String("tg://")))
            continue;
        parsed.title = texts(card.value(QStringLiteral("title")));
        parsed.subtitle = texts(card.value(QStringLiteral("subtitle")));
        const QString icon = card.value(QStringLiteral("icon")).toString().trimmed();
        if (marks().contains(icon.toLower()))
            parsed.mark = icon.toLower();
        else
            parsed.icon = icon;
        parsed.colors = colors(card.value(QStringLiteral("color")));
        out << parsed;
    }
    return out;
}

QString Promo::iconPath(const QString &dir, const QString &icon)
{
    const QString hash =
        QString::fromLatin1(QCryptographicHash::hash(icon.toUtf8(), QCryptographicHash::Sha1).toHex()).left(16);
    // The suffix comes from the path, so a query does not disturb it: "b.jpeg?size=2" gives
    // "jpeg".
    QString extension = QFileInfo(QUrl(icon).path(QUrl::FullyDecoded)).suffix().toLower();
    // The extension becomes part of a file name: letters and digits only.
    static const QRegularExpression plain(QStringLiteral("^[a-z0-9]{1,4}$"));
    if (!plain.match(extension).hasMatch())
        extension = QStringLiteral("png");
    return dir + QStringLiteral("/icon-") + hash + QLatin1Char('.') + extension;
}

void Promo::load()
{
    QFile file(m_cacheDir + QLatin1Char('/') + ListName);
    QVariantList cards;
    if (file.open(QIODevice::ReadOnly)) {
        for (const Card &card : parse(file.readAll(), Platform)) {
            QString image;
            if (!card.icon.isEmpty()) {
                const QFileInfo picture(iconPath(m_cacheDir, card.icon));
                // A picture not yet cached leaves image empty, but the card is still listed. The
                // modification time gives a replaced picture a new URL, so a view that caches by
                // URL loads it afresh.
                if (picture.exists())
                    image = QUrl::fromLocalFile(picture.absoluteFilePath()).toString() + QStringLiteral("?v=")
                        + QString::number(picture.lastModified().toMSecsSinceEpoch());
            }
            cards << QVariantMap {{QStringLiteral("url"), card.url},
                                  {QStringLiteral("title"), card.title},
                                  {QStringLiteral("subtitle"), card.subtitle},
                                  {QStringLiteral("mark"), card.mark},
                                  {QStringLiteral("image"), image},
                                  {QStringLiteral("colors"), card.colors}};
        }
    }
    m_cards = cards;
    emit changed();
}

// Calls done with either data or an error. index picks the folder and grows by one after each
// failed reply until bases runs out; a full https address ignores bases and gets one try.
void Promo::fetch(const QString &name, int index, Fetched done)
{
    const bool full = name.startsWith(QLatin1String("https://"));
    // The parts are joined as they are, so a base has to end with a slash.
    QUrl url(full ? name : bases.value(index) + name);
    // The changing query keeps caches keyed by URL from answering with an old list.
    if (name == ListName)
        url.setQuery(QStringLiteral("t=%1").arg(QDateTime::currentSecsSinceEpoch()));
    if (!MakerRequest::secure(url)) {
        // This runs done before fetch() returns, so callers must have their state ready first. No
        // further folder is tried.
        done({}, QStringLiteral("refused: not https"));
        return;
    }
    QNetworkReply *reply = m_network.get(MakerRequest::make(url, TimeoutMs));
    MakerRequest::limitBody(reply, name == ListName ? MaxListBytes : MaxPictureBytes);
    connect(reply, &QNetworkReply::finished, this, [this, reply, name, index, full, done] {
        reply->deleteLater();
        const QString error = MakerRequest::failure(reply);
        if (error.isEmpty())
            done(reply->readAll(), QString());
        else if (!full && index + 1 < bases.size())
            fetch(name, index + 1, done);
        else
            done({}, error);
    });
}

void Promo::refresh()
{
    if (m_busy || bases.isEmpty())
        return;
    // Set before fetch(), which may call back at once and clear it.
    m_busy = true;
    fetch(ListName, 0, [this](const QByteArray &data, const QString &error) {
        if (!error.isEmpty()) {
            m_busy = false;
            log(QStringLiteral("promo not updated: ") + error, true);
            return;
        }
        received(data);
    });
}

void Promo::received(const QByteArray &list)
{
    QJsonParseError parseError;
    // Checked here because parse() would return no cards for broken JSON, and storing that would
    // wipe the cached ones. Valid JSON that hides everything goes on and does empty them.
    QJsonDocument::fromJson(list, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        m_busy = false;
        log(QStringLiteral("promo not updated: bad promo.json"), true);
        return;
    }
    QDir().mkpath(m_cacheDir);
    QStringList keep {ListName};
    QStringList pictures;
    for (const Card &card : parse(list, Platform)) {
        if (card.icon.isEmpty())
            continue;
        // Kept before the download's outcome is known, so an older cached copy survives a failed
        // fetch.
        keep << QFileInfo(iconPath(m_cacheDir, card.icon)).fileName();
        if (!pictures.contains(card.icon))
            pictures << card.icon;
    }
    if (pictures.isEmpty()) {
        finish(list, keep);
        return;
    }
    // Holds the full count before the first fetch, since a refused address calls back inside the
    // loop; counting up along the way could reach zero early and finish more than once.
    auto pending = std::make_shared<qsizetype>(pictures.size());
    for (const QString &picture : std::as_const(pictures)) {
        fetch(picture, 0, [this, picture, pending, list, keep](const QByteArray &data, const QString &error) {
            if (!error.isEmpty() || data.isEmpty())
                log(QStringLiteral("promo icon %1: %2").arg(picture, error), true);
            else
                writeIfChanged(iconPath(m_cacheDir, picture), data);
            if (--*pending == 0)
                finish(list, keep);
        });
    }
}

void Promo::finish(const QByteArray &list, const QStringList &keep)
{
    // The list is written after the pictures, so a new promo.json does not reach the disk ahead of
    // the downloads it names.
    writeIfChanged(m_cacheDir + QLatin1Char('/') + ListName, list);
    const QDir dir(m_cacheDir);
    // Deletes the listed files that keep does not name, so the directory must not be shared with
    // other data. Hidden files are not listed and stay.
    for (const QString &name : dir.entryList(QDir::Files)) {
        if (!keep.contains(name))
            QFile::remove(dir.filePath(name));
    }
    // Cleared ahead of load(), so a slot on changed() already sees busy() as false and may refresh
    // again.
    m_busy = false;
    load();
    log(QStringLiteral("promo: %1 cards").arg(m_cards.size()));
}

} // namespace tavrine
