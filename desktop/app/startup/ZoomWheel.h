// The Ctrl+wheel zoom of the main window: every full notch (120 eighths of a
// degree) asks the controller for one zoom step; touchpad deltas add up
// within a scroll until they reach a step.
#pragma once

#include <QObject>

namespace tavrine {

class AppController;

class ZoomWheel : public QObject {
    Q_OBJECT

public:
    explicit ZoomWheel(AppController *controller);
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    AppController *m_controller;
    int m_accumulated = 0;
};

} // namespace tavrine
