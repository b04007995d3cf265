// The painted round flag of the interface (FlagIcon in QML): a country's
// flag picture from the module's resources, clipped to the circle
// inscribed in the item and ringed with a faint outline. Only two-letter
// codes with a picture are valid; anything else draws nothing.
#pragma once

#include <QQuickPaintedItem>
#include <memory>
#include <QtQml/qqmlregistration.h>

class QSvgRenderer;

namespace tavrine {

class FlagIcon : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged)
    Q_PROPERTY(bool valid READ valid NOTIFY codeChanged)

public:
    explicit FlagIcon(QQuickItem *parent = nullptr);

    QString code() const { return m_code; }
    void setCode(const QString &code);
    bool valid() const { return m_valid; }

    void paint(QPainter *painter) override;

    static QString pathOf(const QString &code);

signals:
    void codeChanged();

private:
    // Each picture is parsed once per process and shared by every badge.
    // Called with the paint lock held.
    static std::shared_ptr<QSvgRenderer> rendererFor(const QString &code);

    QString m_code;
    bool m_valid = false;
};

} // namespace tavrine
