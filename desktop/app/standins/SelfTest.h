// Stand-in for the built-in self-test until it exists: it drives nothing,
// writes a report saying so and ends the run as failed, 1500 ms after start.
#pragma once

#include <QCoreApplication>
#include <QFile>
#include <QObject>
#include <QTimer>

class QWindow;

namespace tavrine::standin {

class SelfTest : public QObject {
    Q_OBJECT

public:
    SelfTest(QWindow *, QObject *, const QString &reportPath, QObject *parent = nullptr)
        : QObject(parent)
        , m_reportPath(reportPath)
    { }

    void start()
    {
        QTimer::singleShot(1500, this, [this] {
            QFile report(m_reportPath);
            if (report.open(QIODevice::WriteOnly | QIODevice::Truncate))
                report.write("self-test: not part of this build; nothing was tested\n");
            QCoreApplication::exit(1);
        });
    }

private:
    QString m_reportPath;
};

// Hands every message on to the handler that was there before.
inline QtMessageHandler g_previousHandler = nullptr;
inline void selfTestMessages(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

} // namespace tavrine::standin
