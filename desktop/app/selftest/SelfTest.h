// The built-in interface self-test: started with a report path, it walks
// the real main window's stages in order through one harness, with
// synthetic mouse, key and wheel input, records one report line per check,
// turns the interface's warnings into failures, writes the report, a
// progress trace and window images, and ends the program with 0 when every
// check passed and 1 otherwise.
#pragma once

#include "selftest/Harness.h"

#include <QObject>
#include <QQuickWindow>
#include <QString>

namespace tavrine {

class AppController;

class SelfTest : public QObject {
    Q_OBJECT

public:
    SelfTest(QQuickWindow *window, AppController *app, const QString &reportPath, QObject *parent = nullptr);

    // Runs the whole walk once, 1500 ms from now, and ends the event loop.
    void start();
    // The walk: the faults TAVRINE_SELFTEST_PLANT names planted, then the
    // stages the selector asks for in order, each held to the fewest checks
    // it always runs, then the report.
    void run();

    Harness &harness() { return m_harness; }

private:
    void plantFaults();

    AppController *m_app;
    Harness m_harness;
};

} // namespace tavrine
