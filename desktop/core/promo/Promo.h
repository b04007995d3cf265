// The promotion cards above the server list: promo.json and its pictures
// from the maker's promotion folder, cached in the data folder so the last
// cards show before (and without) any network access.
#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <functional>

namespace tavrine {

class Promo : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList cards READ cards NOTIFY changed)

public:
    struct Card {
        QString url;
        QVariantMap title;
        QVariantMap subtitle;
        QString mark;
        QString icon;
        QStringList colors;
    };
    using Fetched = std::function<void(const QByteArray &data, const QString &error)>;

    // The word a card's "platforms" list must hold for this build.
    static inline const QString Platform = QStringLiteral("linux");
    static constexpr int TimeoutMs = 30000;
    static constexpr qint64 MaxListBytes = 1024 * 1024;
    static constexpr qint64 MaxPictureBytes = 4 * 1024 * 1024;

    explicit Promo(const QString &cacheDir, QObject *parent = nullptr);

    // The promotion folders, copied from the build; tests point them at a
    // loopback server. None: only the cache shows.
    QStringList bases;

    QVariantList cards() const { return m_cards; }
    bool busy() const { return m_busy; }

    Q_INVOKABLE void refresh();
    void load();
    void fetch(const QString &name, int index, Fetched done);

    static QList<Card> parse(const QByteArray &data, const QString &platform);
    static QString iconPath(const QString &dir, const QString &icon);

signals:
    void changed();

private:
    void received(const QByteArray &list);
    void finish(const QByteArray &list, const QStringList &keep);

    QString m_cacheDir;
    QNetworkAccessManager m_network;
    QVariantList m_cards;
    bool m_busy = false;
};

} // namespace tavrine
