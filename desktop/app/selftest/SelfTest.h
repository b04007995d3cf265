// The built-in interface self-test: started with a report path, it drives
// the real main window with synthetic mouse, key and wheel input, records
// one report line per check, turns the interface's warnings into failures,
// writes the report, a progress trace and window images, and ends the
// program with 0 when every check passed and 1 otherwise.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QQuickWindow>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

class QCoreApplication;
class QQuickItem;

namespace tavrine {

class AppController;

// Depth first from item, the item before its children, children in order.
void eachItem(QQuickItem *item, const std::function<void(QQuickItem *)> &visit);
// An item counts as shown when it and every ancestor are visible with an
// opacity of at least 0.05, and it is more than 1 wide and high.
bool shown(const QQuickItem *item);
// True when the item, or any class it derives from, is the QML type named.
bool is(const QObject *object, const QString &typeName);
// The QML type name of the object's own class.
QString typeOf(const QObject *object);
// One line appended to the report's progress file (report path + ".progress").
void trace(const QString &reportPath, const QString &line);
// True when a popup open now wasn't open before, hover hints left out: a
// hint opens by itself under a resting pointer.
bool anyNewPopup(const QList<QPointer<QQuickItem>> &now, const QList<QPointer<QQuickItem>> &before);
// A settings route: the page, ":" and the parts percent-encoded, joined by "/".
QString route(const QString &page, const QStringList &parts);

// The message handler installed in self-test mode, before the application
// object exists; it notes the interface's warnings and passes every message
// on to the handler it replaced.
extern QtMessageHandler g_previousHandler;
void selfTestMessages(QtMsgType type, const QMessageLogContext &context, const QString &text);

class SelfTest : public QObject {
    Q_OBJECT

public:
    SelfTest(QQuickWindow *window, AppController *app, const QString &reportPath, QObject *parent = nullptr);

    // Runs the whole walk once, 1500 ms from now, and ends the event loop.
    void start();

    static void noteMessage(QtMsgType type, const QString &text);

    // The harness: waiting, finding, input, navigation, popups, results.
    // Polls the predicate while events run; false once ms have passed.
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
    QList<QQuickItem *> find(const QString &typeName, QQuickItem *root = nullptr) const;
    QString label(const QObject *item) const;
    QQuickItem *buttonWithText(const QString &text, QQuickItem *root = nullptr) const;
    bool click(QQuickItem *item);
    bool rightClick(QQuickItem *item);
    void typeInto(QQuickItem *field, const QString &text);
    void go(const QString &section, const QString &route);
    QList<QPointer<QQuickItem>> openPopups() const;
    void closePopups();
    QObject *popupNamed(const QString &name) const;
    void pass(const QString &area, const QString &detail);
    void fail(const QString &area, const QString &detail);
    void finish();

    // The walk and its stages, in the order `run` calls them. A stage that
    // doesn't find an item the program always shows (a menu, a dialog, a page)
    // says so in a FAIL line: a clean report means every screen was tried.
    void run();
    // The stages TAVRINE_SELFTEST_ONLY asks for ("scale", "servers",
    // "rail", "settings", "dialogs", "final"; "settings:<page>" for some
    // settings pages only), all when it is unset.
    bool wanted(const QString &stage) const;
    bool wantedRoute(const QString &route) const;
    void checkScale();
    void serversStage();
    void railStage();
    void settingsStage();
    // One settings route: its controls, menus, navigation rows, flows and
    // breadcrumb.
    void settingsPage(const QString &route);
    void dialogsStage();
    void finalChecks();

    // The dialogs, sections and tray stage's steps.
    QQuickItem *firstSubscriptionHeader();
    void subscriptionDialogs();
    void addDialog();
    void statisticsRows();
    void logTabs();
    void aboutRows();
    void updateCheck();
    void trayPlacement();
    // The final checks' steps.
    void trayChecks();
    void resetCheck();
    void deleteSubscriptionCheck();

    // Row and control checks of the page on screen.
    void checkPage(const QString &area);
    void checkDropdown(QQuickItem *item, const QString &area);
    void checkNumber(QQuickItem *row, const QString &area);
    void checkText(QQuickItem *row, const QString &area);
    void checkMenus(const QString &area);

    // The multi-step flows of some settings pages, and the routing ones.
    void flows(const QString &route);
    void routingFlows(const QString &route);
    QStringList routingRoutes() const;
    // Steps of the routing flow that stand on their own: a taken name in
    // the name dialog, routing switched on for an owner without profiles,
    // the editor's delete row on the page shown, the geo error dialog.
    void takenNameStep();
    void routingWithoutProfilesStep();
    void editorDeleteStep(const QString &name);
    void geoErrorStep();

    // What the checks read and write besides the interface.
    QQuickWindow *window() const { return m_window; }
    int passed() const { return m_passed; }
    int failed() const { return m_failed; }
    const QStringList &lines() const { return m_lines; }
    // Uncounted lines ("skip", "note") go straight into the report.
    void addLine(const QString &line) { m_lines.append(line); }
    // Finds and clicks go to this window: the tray menu's while it is tested.
    void useWindow(QQuickWindow *window) { m_window = window; }
    // A setting read through the controller's settings store.
    QVariant setting(QLatin1String key) const;
    void setSetting(QLatin1String key, const QVariant &value);
    // Key clicks go to the window under test.
    void keyClick(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString &text = {});
    void typeKeys(const QString &text);

private slots:
    void markEdited();

private:
    // Row and control checks: the parts of checkPage and the open menu's entries.
    void checkCard(const QString &area);
    void checkThumb(QQuickItem *row, const QString &name, const QString &area);
    void checkRevealed(QQuickItem *row, const QSet<QQuickItem *> &seen, const QString &name, const QString &area);
    QList<QQuickItem *> menuEntries() const;
    void dismissNew(const QList<QPointer<QQuickItem>> &before);

private:
    QPointer<QQuickWindow> m_window;
    AppController *m_app;
    QString m_reportPath;
    QStringList m_lines;
    int m_passed = 0;
    int m_failed = 0;
    bool m_edited = false;
    QStringList m_only;
};

} // namespace tavrine
