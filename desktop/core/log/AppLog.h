// The program's one log: a list model of formatted lines for the logs
// screen, mirrored line by line into logs/app.log. Any thread may add a
// line; it is handed to the log's own thread.
#pragma once

#include <QAbstractListModel>
#include <QDateTime>
#include <QList>
#include <QString>

namespace tavrine {

class AppLog : public QAbstractListModel {
    Q_OBJECT

public:
    enum Tag : int { Init, Core, Tun, Proxy, Subscription, Service, Ping, Ui };
    Q_ENUM(Tag)

    enum Role { TagRole = Qt::UserRole + 1, ErrorRole, TextRole };

    struct Line {
        Tag tag = Init;
        bool error = false;
        QString text; // the whole formatted line, without the line feed
    };

    static constexpr int MaxLines = 3000;
    static constexpr qint64 MaxFileBytes = 4'000'000;

    // A log of its own; the program uses instance().
    explicit AppLog(QObject *parent = nullptr);

    // The process-wide log, living on the thread of the first call.
    static AppLog &instance();

    // "INIT" ... "UI"; empty for a value outside the enumeration.
    static QString tagName(Tag tag);
    // "[dd.MM HH:mm:ss] [TAG] ERROR: message"; the message is not expanded.
    static QString formatLine(const QDateTime &time, Tag tag, bool error, const QString &message);

    void add(Tag tag, bool error, const QString &message);
    Q_INVOKABLE QString text() const;
    Q_INVOKABLE void clear();

    const QList<Line> &lines() const { return m_lines; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // logs/app.log in the per-user data folder (creating the folder).
    static QString defaultFilePath();

    // The log file; empty keeps lines in memory only.
    QString filePath;

signals:
    void added(const QString &text);

private:
    void appendToFile(const QString &line) const;

    QList<Line> m_lines;
};

} // namespace tavrine
