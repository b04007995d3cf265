/*
 * Checks the application log from three sides that have to agree: the list model, the file on disk
 * and the added signal. Most cases point a local AppLog at a file in a temporary folder, add lines
 * and compare what each side holds. Others cover the line limit, the file size limit, the file's
 * rights, and lines added from another thread, which appear only after events are processed. Only
 * the last case touches the shared instance, so the others do not depend on each other's lines.
 */
#include "log/AppLog.h"

#include "QtPrinters.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

using namespace tavrine;
using tavrine::test::readFile;
using tavrine::test::TempDataDir;
using tavrine::test::writeFile;

TEST(AppLog, LineFormat)
{
    // Day, month, minute and second are all below ten and differ, so missing zero padding or a
    // swapped day and month would show.
    const QDateTime at(QDate(2026, 3, 5), QTime(14, 3, 9));
    struct Case {
        AppLog::Tag tag;
        bool error;
        const char *message;
        const char *line;
    };
    // The "%1" and "%2" must come out untouched: building the line with chained arg() calls could
    // fill them in. Tag 42 has no name and gives empty brackets instead of failing.
    const Case cases[] = {
        {AppLog::Core, true, "engine stopped", "[05.03 14:03:09] [CORE] ERROR: engine stopped"},
        {AppLog::Core, false, "engine stopped", "[05.03 14:03:09] [CORE]: engine stopped"},
        {AppLog::Subscription, false, "got %1 servers, %2", "[05.03 14:03:09] [SUBSCRIPTION]: got %1 servers, %2"},
        {AppLog::Ui, false, "", "[05.03 14:03:09] [UI]: "},
        {AppLog::Tag(42), false, "x", "[05.03 14:03:09] []: x"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AppLog::formatLine(at, c.tag, c.error, QString::fromUtf8(c.message)), QString::fromUtf8(c.line));

    const QStringList names = {
        QStringLiteral("INIT"),         QStringLiteral("CORE"),    QStringLiteral("TUN"),  QStringLiteral("PROXY"),
        QStringLiteral("SUBSCRIPTION"), QStringLiteral("SERVICE"), QStringLiteral("PING"), QStringLiteral("UI")};
    // The list follows the numeric order of the enum, so inserting or moving a tag without its
    // name fails here.
    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ(AppLog::tagName(AppLog::Tag(i)), names[i]);
    EXPECT_TRUE(AppLog::tagName(AppLog::Tag(-1)).isEmpty());
}

TEST(AppLog, AddWritesModelFileAndSignal)
{
    TempDataDir dir;
    AppLog log;
    log.filePath = dir.file(QStringLiteral("app.log"));
    QStringList signalled;
    QObject::connect(&log, &AppLog::added, [&](const QString &line) { signalled << line; });

    log.add(AppLog::Tun, true, QStringLiteral("tun down: 100%1"));
    // Text outside Latin-1 shows that the file is written as UTF-8, since it is read back as such
    // below.
    log.add(AppLog::Ping, false, QStringLiteral("Проверка"));

    ASSERT_EQ(log.rowCount(), 2);
    const QRegularExpression form(QStringLiteral(R"(^\[\d\d\.\d\d \d\d:\d\d:\d\d\] \[TUN\] ERROR: tun down: 100%1$)"));
    EXPECT_TRUE(form.match(log.lines()[0].text).hasMatch()) << log.lines()[0].text.toStdString();
    EXPECT_EQ(signalled, (QStringList {log.lines()[0].text, log.lines()[1].text}));
    // text() joins the lines without a final newline while the file ends each line with one, hence
    // the added character here and the single newline counted for two lines.
    EXPECT_EQ(QString::fromUtf8(readFile(log.filePath)), log.text() + QLatin1Char('\n'));
    EXPECT_EQ(log.text().count(QLatin1Char('\n')), 1);

    const QModelIndex first = log.index(0);
    EXPECT_EQ(log.data(first, AppLog::TagRole), QVariant(QStringLiteral("TUN")));
    EXPECT_EQ(log.data(first, AppLog::ErrorRole), QVariant(true));
    EXPECT_EQ(log.data(first, AppLog::TextRole), QVariant(log.lines()[0].text));
    EXPECT_EQ(log.data(first, Qt::DisplayRole), QVariant(log.lines()[0].text));
    // An unserved role and a row past the end both give an invalid QVariant, and a line has no
    // child rows, as a flat list model requires.
    EXPECT_FALSE(log.data(first, Qt::ToolTipRole).isValid());
    EXPECT_FALSE(log.data(log.index(5), AppLog::TextRole).isValid());
    EXPECT_EQ(log.rowCount(first), 0);
    // Custom roles start after Qt::UserRole, which is 256. QML finds them by these names, so
    // renaming one breaks its delegates.
    EXPECT_EQ(log.roleNames(), (QHash<int, QByteArray> {{257, "tag"}, {258, "error"}, {259, "text"}}));
}

TEST(AppLog, KeepsTheLastThreeThousandLines)
{
    AppLog log;
    int removedAtZero = 0;
    // Counts only removals of row 0 alone; dropping several lines at once, or from another place,
    // would leave the count wrong.
    QObject::connect(&log, &QAbstractItemModel::rowsRemoved,
                     [&](const QModelIndex &, int first, int last) { removedAtZero += first == 0 && last == 0; });
    for (int i = 0; i < AppLog::MaxLines; ++i)
        log.add(AppLog::Core, false, QString::number(i));
    EXPECT_EQ(log.rowCount(), 3000);
    EXPECT_EQ(removedAtZero, 0);
    log.add(AppLog::Core, false, QStringLiteral("last"));
    EXPECT_EQ(log.rowCount(), 3000);
    EXPECT_EQ(removedAtZero, 1);
    EXPECT_TRUE(log.lines().first().text.endsWith(QLatin1String(": 1")));
    EXPECT_TRUE(log.lines().last().text.endsWith(QLatin1String(": last")));
}

TEST(AppLog, FileIsEmptiedOnlyPastTheLimit)
{
    TempDataDir dir;
    // The two sizes sit on either side of the limit: at exactly MaxFileBytes the line is appended,
    // one byte more and the file holds nothing but the new line.
    for (const qint64 size : {AppLog::MaxFileBytes, AppLog::MaxFileBytes + 1}) {
        AppLog log;
        log.filePath = dir.file(QStringLiteral("app-%1.log").arg(size));
        QFile file(log.filePath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(size));
        file.close();

        log.add(AppLog::Init, false, QStringLiteral("next"));
        // Counted in UTF-8 bytes, plus one for the newline the file adds.
        const qint64 lineBytes = log.lines().first().text.toUtf8().size() + 1;
        const bool cut = size > AppLog::MaxFileBytes;
        EXPECT_EQ(QFileInfo(log.filePath).size(), cut ? lineBytes : size + lineBytes) << size;
    }
}

// The log quotes engine messages: only its owner reads it, also a file an
// older version left readable to all.
TEST(AppLog, TheFileIsOwnerOnly)
{
    TempDataDir dir;
    for (const bool existing : {false, true}) {
        AppLog log;
        log.filePath = dir.file(existing ? QStringLiteral("old.log") : QStringLiteral("new.log"));
        if (existing) {
            ASSERT_TRUE(writeFile(log.filePath, "earlier\n"));
            // Qt's hexadecimal digits stand for owner, user, group and others, so this is mode
            // 0644.
            ASSERT_TRUE(QFile::setPermissions(log.filePath, QFileDevice::Permissions(0x6644)));
        }
        // With this umask a file created with the usual 0666 would end up as 0644, so 0600 below
        // shows that the log asks for it itself. The umask belongs to the whole process and is put
        // back right after the call.
        const mode_t before = ::umask(022);
        log.add(AppLog::Core, true, QStringLiteral("line"));
        ::umask(before);
        struct stat st { };
        ASSERT_EQ(::stat(QFile::encodeName(log.filePath).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << (existing ? "existing" : "new");
        EXPECT_TRUE(readFile(log.filePath).endsWith("line\n"));
    }
}

TEST(AppLog, ClearEmptiesViewAndFile)
{
    TempDataDir dir;
    AppLog log;
    log.filePath = dir.file(QStringLiteral("app.log"));
    log.add(AppLog::Init, false, QStringLiteral("one"));
    int resets = 0;
    int emitted = 0;
    // Connected after the first line was added, so both counters see only what clear() does: one
    // model reset and no added signal.
    QObject::connect(&log, &QAbstractItemModel::modelReset, [&] { ++resets; });
    QObject::connect(&log, &AppLog::added, [&] { ++emitted; });

    log.clear();
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(emitted, 0);
    EXPECT_EQ(log.rowCount(), 0);
    EXPECT_TRUE(log.text().isEmpty());
    EXPECT_EQ(QFileInfo(log.filePath).size(), 0);

    // The log stays usable after clear(), and the file again matches the view with nothing left of
    // the first line.
    log.add(AppLog::Init, false, QStringLiteral("two"));
    EXPECT_EQ(QString::fromUtf8(readFile(log.filePath)), log.text() + QLatin1Char('\n'));
}

TEST(AppLog, MemoryOnlyWithoutPathAndUnwritableFileIsSkipped)
{
    TempDataDir dir;
    AppLog log;
    int emitted = 0;
    QObject::connect(&log, &AppLog::added, [&] { ++emitted; });
    log.add(AppLog::Init, false, QStringLiteral("in memory"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 0);

    // The folder does not exist, so the file cannot be opened; the line must still reach the model
    // and the signal.
    log.filePath = dir.file(QStringLiteral("missing-folder/app.log"));
    log.add(AppLog::Init, true, QStringLiteral("still listed"));
    EXPECT_EQ(emitted, 2);
    EXPECT_EQ(log.rowCount(), 2);
}

TEST(AppLog, WorkerThreadLinesLandOnTheLogThreadInCallOrder)
{
    AppLog log;
    QList<QThread *> threadsSeen;
    // Without a receiver object the lambda runs in whichever thread emits the signal, so this
    // records the emitting thread.
    QObject::connect(&log, &AppLog::added, [&] { threadsSeen << QThread::currentThread(); });

    log.add(AppLog::Ui, false, QStringLiteral("gui first"));
    int rowsDuringWorker = -1;
    // The main thread waits in join() and runs no events meanwhile, so the worker's two lines stay
    // queued and the row count remains at the one line added directly.
    std::thread worker([&] {
        log.add(AppLog::Core, false, QStringLiteral("worker 1"));
        log.add(AppLog::Core, true, QStringLiteral("worker 2"));
        // add() returned but the GUI thread has not run yet.
        rowsDuringWorker = int(log.lines().size());
    });
    worker.join();
    // Queued behind the worker's lines for the same object. Qt delivers such events in the order
    // they were posted, so this line has to come fourth.
    QMetaObject::invokeMethod(
        &log, [&] { log.add(AppLog::Ui, false, QStringLiteral("gui queued")); }, Qt::QueuedConnection);
    EXPECT_EQ(rowsDuringWorker, 1);
    EXPECT_EQ(log.rowCount(), 1);

    QCoreApplication::processEvents();
    ASSERT_EQ(log.rowCount(), 4);
    EXPECT_TRUE(log.lines()[1].text.endsWith(QLatin1String("[CORE]: worker 1")));
    EXPECT_TRUE(log.lines()[2].text.endsWith(QLatin1String("[CORE] ERROR: worker 2")));
    EXPECT_TRUE(log.lines()[3].text.endsWith(QLatin1String("gui queued")));
    for (QThread *t : threadsSeen)
        EXPECT_EQ(t, QCoreApplication::instance()->thread());
}

TEST(AppLog, InstanceIsOneObject)
{
    TempDataDir dir;
    // Asking for the path comes first because the folder is expected to exist once the path is
    // known.
    EXPECT_EQ(AppLog::defaultFilePath(), dir.dataDir() + QStringLiteral("/logs/app.log"));
    EXPECT_TRUE(QFileInfo(dir.dataDir() + QStringLiteral("/logs")).isDir());
    EXPECT_EQ(&AppLog::instance(), &AppLog::instance());
    EXPECT_EQ(AppLog::instance().thread(), QThread::currentThread());
}
