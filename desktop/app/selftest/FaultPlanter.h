// Faults the self-test can plant in the live program before it walks, so
// that a test can see the walk catch each of them. Nothing is planted
// unless TAVRINE_SELFTEST_PLANT names faults; the program is untouched
// otherwise.
#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QStringList>

class QQuickItem;

namespace tavrine {

class AppController;

// Swallows the clicks on the controls a planted fault breaks, and runs the
// fault's wrong answer instead where it has one.
class FaultPlanter : public QObject {
    Q_OBJECT

public:
    // The faults it knows: "breadcrumbs" (a page's breadcrumb ignores its
    // clicks), "geoStart" (the geo-error dialog's start button connects
    // with the routing it was meant to skip), "domainStrategy" (picking a
    // domain strategy only shows a toast), "rail" (the rail's section
    // items ignore their clicks).
    static const QStringList &known();

    // Plants the faults named in the list on the window; returns the names
    // it doesn't know.
    QStringList plant(QQuickWindow *window, AppController *app, const QStringList &faults);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The fault whose control lies under the scene point, or an empty name.
    QString faultAt(const QPointF &scenePoint) const;
    void answer(const QString &fault);

    QPointer<QQuickWindow> m_window;
    AppController *m_app = nullptr;
    QStringList m_faults;
    QString m_pressed;
};

} // namespace tavrine
