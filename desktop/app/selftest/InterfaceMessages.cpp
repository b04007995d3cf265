/*
 * Filters Qt's log stream down to problem messages that mention QML and keeps them in one
 * mutex-guarded list, which Harness::finish() turns into failures. The harness sets the trace path
 * when it is constructed; messages noted before that are kept but not traced.
 */
#include "selftest/InterfaceMessages.h"

#include "selftest/ProgressTrace.h"

#include <QMutex>

namespace tavrine {

QtMessageHandler g_previousHandler = nullptr;

namespace {

QMutex g_messagesLock;
QStringList g_messages;
QString g_tracedReport;

} // namespace

void selfTestMessages(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    noteMessage(type, text);
    if (g_previousHandler)
        g_previousHandler(type, context, text);
}

void noteMessage(QtMsgType type, const QString &text)
{
    // Both types are named because QtInfoMsg has the highest value in the enum, so a simple
    // severity threshold would let it through.
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    if (!text.contains(QLatin1String(".qml")) && !text.contains(QLatin1String("qrc:"))
        && !text.contains(QLatin1String("QML"))) {
        return;
    }
    const QMutexLocker lock(&g_messagesLock);
    g_messages.append(text);
    if (!g_tracedReport.isEmpty())
        trace(g_tracedReport, QStringLiteral("   message ") + text);
}

QStringList notedMessages()
{
    const QMutexLocker lock(&g_messagesLock);
    return g_messages;
}

void traceMessagesTo(const QString &reportPath)
{
    const QMutexLocker lock(&g_messagesLock);
    g_tracedReport = reportPath;
}

} // namespace tavrine
