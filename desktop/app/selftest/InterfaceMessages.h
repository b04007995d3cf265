// The interface's warnings during a self-test: noted from whichever thread
// logs them, traced where they came in the walk, and turned into failures
// when the report is written.
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace tavrine {

// The message handler installed in self-test mode, before the application
// object exists; it notes the interface's warnings and passes every message
// on to the handler it replaced.
extern QtMessageHandler g_previousHandler;
void selfTestMessages(QtMsgType type, const QMessageLogContext &context, const QString &text);

// Notes a warning or worse that names QML or one of its files.
void noteMessage(QtMsgType type, const QString &text);
// The messages noted so far in this process.
QStringList notedMessages();
// The report whose trace shows each message noted from now on.
void traceMessagesTo(const QString &reportPath);

} // namespace tavrine
