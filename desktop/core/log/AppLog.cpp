/*
 * Turns each message into one formatted line, keeps it in a bounded list exposed as a Qt model,
 * and appends it to the log file. Adding a line first moves to the object's own thread, so the
 * list changes and the signal is emitted there. Reading and clearing take no lock and belong on
 * that same thread.
 */
#include "log/AppLog.h"

#include "log/PrivateFile.h"
#include "model/AppPaths.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaEnum>
#include <QThread>

namespace tavrine {

AppLog::AppLog(QObject *parent)
    : QAbstractListModel(parent)
{ }

AppLog &AppLog::instance()
{
    static AppLog log;
    return log;
}

QString AppLog::defaultFilePath()
{
    return AppPaths::logsDir() + QStringLiteral("/app.log");
}

QString AppLog::tagName(Tag tag)
{
    const char *key = QMetaEnum::fromType<Tag>().valueToKey(tag);
    return key ? QString::fromLatin1(key).toUpper() : QString();
}

QString AppLog::formatLine(const QDateTime &time, Tag tag, bool error, const QString &message)
{
    // One substitution pass, so a "%1" inside the message stays as it is.
    return QStringLiteral("[%1] [%2]%3: %4")
        .arg(time.toString(QStringLiteral("dd.MM HH:mm:ss")), tagName(tag),
             error ? QStringLiteral(" ERROR") : QString(), message);
}

void AppLog::add(Tag tag, bool error, const QString &message)
{
    // The queued call runs add() again on the log's thread, which needs a running event loop for
    // it. The time is taken there, so it marks the arrival of the message, not the moment of the
    // call.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, tag, error, message] { add(tag, error, message); }, Qt::QueuedConnection);
        return;
    }

    const QString line = formatLine(QDateTime::currentDateTime(), tag, error, message);
    // The oldest row goes before the new one is added, so a full list drops from 3000 to 2999 and
    // returns to 3000. Views rely on each change sitting between its begin and end calls.
    if (m_lines.size() >= MaxLines) {
        beginRemoveRows(QModelIndex(), 0, 0);
        m_lines.removeFirst();
        endRemoveRows();
    }
    beginInsertRows(QModelIndex(), int(m_lines.size()), int(m_lines.size()));
    m_lines.append({tag, error, line});
    endInsertRows();

    appendToFile(line);
    emit added(line);
}

void AppLog::appendToFile(const QString &line) const
{
    if (filePath.isEmpty())
        return;
    // A log cannot report its own failures: a file that will not open is skipped.
    appendPrivately(filePath, line.toUtf8() + '\n', MaxFileBytes);
}

QString AppLog::text() const
{
    QStringList texts;
    texts.reserve(m_lines.size());
    for (const Line &line : m_lines)
        texts << line.text;
    return texts.join(QLatin1Char('\n'));
}

void AppLog::clear()
{
    beginResetModel();
    m_lines.clear();
    endResetModel();
    if (!filePath.isEmpty())
        QFile(filePath).resize(0);
}

int AppLog::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is itself a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_lines.size());
}

QVariant AppLog::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_lines.size())
        return {};
    const Line &line = m_lines.at(index.row());
    switch (role) {
    case TagRole:
        return tagName(line.tag);
    case ErrorRole:
        return line.error;
    case TextRole:
    case Qt::DisplayRole:
        return line.text;
    default:
        return {};
    }
}

QHash<int, QByteArray> AppLog::roleNames() const
{
    return {{TagRole, "tag"}, {ErrorRole, "error"}, {TextRole, "text"}};
}

} // namespace tavrine
