// Stand-in for the promotion cards until this build has a promotion folder:
// there are none.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

namespace tavrine::standin {

class Promo : public QObject {
    Q_OBJECT
    // The cards the row above the server list shows.
    Q_PROPERTY(QVariantList cards READ cards NOTIFY changed)

public:
    explicit Promo(const QString &cacheDir, QObject *parent = nullptr)
        : QObject(parent)
        , m_cacheDir(cacheDir)
    { }
    Q_INVOKABLE void refresh() { }
    QVariantList cards() const { return {}; }

signals:
    void changed();

private:
    QString m_cacheDir;
};

} // namespace tavrine::standin
