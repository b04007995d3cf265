// The self-test's harness: it finds the window's items by QML type, sends
// them synthetic mouse and key input, goes to sections and pages, closes
// popups, waits for the scene to stand still, records one report line per
// check and writes the report. Stages act on the interface through it only.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QString>
#include <QStringList>

#include <functional>

class QQuickItem;

namespace tavrine {

class Harness : public QObject {
    Q_OBJECT

public:
    Harness(QQuickWindow *window, const QString &reportPath, QObject *parent = nullptr);

    // Waiting. Polls the predicate while events run; false once ms have
    // passed.
    bool waitFor(const std::function<bool()> &predicate, int ms);
    // As waitFor, and a FAIL naming what was awaited when it never came.
    bool await(const QString &area, const QString &what, const std::function<bool()> &predicate,
               int ms = AwaitMs);
    // Waits until the window has drawn a frame and no shown item moves,
    // grows or fades any more: the scene the next click or read sees is
    // the one the user would.
    void steady();
    // Generous bounds: a loaded machine is slow, never this slow.
    static constexpr int AwaitMs = 5000;
    static constexpr int SteadyMs = 10000;

    // Finding: shown items only, in reading order.
    QList<QQuickItem *> find(const QString &typeName, QQuickItem *root = nullptr) const;
    QString label(const QObject *item) const;
    QQuickItem *buttonWithText(const QString &text, QQuickItem *root = nullptr) const;
    QList<QPointer<QQuickItem>> openPopups() const;
    // The entries of the menu open last, hover hints passed over.
    QList<QQuickItem *> menuEntries() const;
    QObject *popupNamed(const QString &name) const;
    QQuickWindow *window() const { return m_window; }
    // The window's section and settings route, empty without a window.
    QString section() const;
    QString shownRoute() const;
    // Finds and clicks go to this window: the tray menu's while it is tested.
    void useWindow(QQuickWindow *window) { m_window = window; }

    // Input, to the window under test.
    bool click(QQuickItem *item);
    bool rightClick(QQuickItem *item);
    void keyClick(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString &text = {});
    void typeKeys(const QString &text);
    void typeInto(QQuickItem *field, const QString &text);

    // Navigation.
    void go(const QString &section, const QString &route);
    void closePopups();

    // Results and the report.
    void pass(const QString &area, const QString &detail);
    void fail(const QString &area, const QString &detail);
    // Uncounted lines ("skip", "note") go straight into the report.
    void addLine(const QString &line) { m_lines.append(line); }
    int passed() const { return m_passed; }
    int failed() const { return m_failed; }
    const QStringList &lines() const { return m_lines; }
    // A line of the progress trace only.
    void trace(const QString &line) const;
    QString reportPath() const { return m_reportPath; }
    // Fails every interface warning noted, writes the report and ends the
    // event loop with 0 when every check passed and 1 otherwise.
    void finish();

private:
    QPointer<QQuickWindow> m_window;
    QString m_reportPath;
    QStringList m_lines;
    int m_passed = 0;
    int m_failed = 0;
    // What steady() cost, for the trace's last line.
    qint64 m_steadyMs = 0;
    qint64 m_shapeMs = 0;
    int m_steadyCalls = 0;
    int m_shapes = 0;
};

} // namespace tavrine
