// Stand-in for the promotion cards until this build has a promotion folder:
// there are none.
#pragma once

#include <QObject>
#include <QString>

namespace tavrine::standin {

class Promo : public QObject {
    Q_OBJECT

public:
    explicit Promo(const QString &cacheDir, QObject *parent = nullptr)
        : QObject(parent)
        , m_cacheDir(cacheDir)
    { }
    Q_INVOKABLE void refresh() { }

private:
    QString m_cacheDir;
};

} // namespace tavrine::standin
