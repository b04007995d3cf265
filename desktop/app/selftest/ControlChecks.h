// The checks of what a user touches on a page: switches, radio choices,
// drop-downs, number boxes and text fields, each tried and left as it was,
// and whether the page's card is drawn at all.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

class QQuickItem;

namespace tavrine {

class AppController;
class Harness;

class ControlChecks : public QObject {
    Q_OBJECT

public:
    ControlChecks(Harness &harness, AppController *app, QObject *parent = nullptr);

    // Every control of the page on screen.
    void checkPage(const QString &area);
    // Each choice of the drop-down taken, then the first choice again.
    void checkDropdown(QQuickItem *item, const QString &area);
    void checkNumber(QQuickItem *row, const QString &area);
    void checkText(QQuickItem *row, const QString &area);

private slots:
    void markEdited();

private:
    void checkCard(const QString &area);
    void checkThumb(QQuickItem *row, const QString &name, const QString &area);
    void checkRevealed(QQuickItem *row, const QSet<QQuickItem *> &seen, const QString &name, const QString &area);
    void dismissNew(const QList<QPointer<QQuickItem>> &before);

    Harness &m_harness;
    AppController *m_app;
    bool m_edited = false;
};

} // namespace tavrine
