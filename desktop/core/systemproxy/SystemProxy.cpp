#include "systemproxy/SystemProxy.h"

#include "log/AppLog.h"
#include "model/AppPaths.h"
#include "util/AtomicFile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <atomic>

namespace tavrine {

namespace {

const QStringList Local = {
    QStringLiteral("localhost"), QStringLiteral("127.*"),    QStringLiteral("10.*"),     QStringLiteral("172.16.*"),
    QStringLiteral("172.17.*"),  QStringLiteral("172.18.*"), QStringLiteral("172.19.*"), QStringLiteral("172.20.*"),
    QStringLiteral("172.21.*"),  QStringLiteral("172.22.*"), QStringLiteral("172.23.*"), QStringLiteral("172.24.*"),
    QStringLiteral("172.25.*"),  QStringLiteral("172.26.*"), QStringLiteral("172.27.*"), QStringLiteral("172.28.*"),
    QStringLiteral("172.29.*"),  QStringLiteral("172.30.*"), QStringLiteral("172.31.*"), QStringLiteral("192.168.*"),
    QStringLiteral("<local>"),
};

// What the backup reads and restore() writes back. A key that enable() changes has to be listed
// here, or its new value would outlive the restore.
const QStringList KdeKeys = {
    QStringLiteral("ProxyType"),           QStringLiteral("httpProxy"),
    QStringLiteral("httpsProxy"),          QStringLiteral("ftpProxy"),
    QStringLiteral("socksProxy"),          QStringLiteral("NoProxyFor"),
    QStringLiteral("Proxy Config Script"),
};

struct GnomeKey {
    QString schema;
    QString key;
};

// The order matters: "mode" stands first because restore() walks the saved list backwards and must
// set it last. As with KDE, each key that enable() sets belongs in here.
const QList<GnomeKey> GnomeKeys = {
    {QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")},
    {QStringLiteral("org.gnome.system.proxy"), QStringLiteral("ignore-hosts")},
    {QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("host")},
    {QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("port")},
    {QStringLiteral("org.gnome.system.proxy.https"), QStringLiteral("host")},
    {QStringLiteral("org.gnome.system.proxy.https"), QStringLiteral("port")},
};

const QString KdeFile = QStringLiteral("kioslaverc");
const QString KdeGroup = QStringLiteral("Proxy Settings");

// Limit in milliseconds for a single tool run, not for a whole call: a backup of both desktops
// makes 7 KDE reads and 6 GNOME reads, each with its own limit. Atomic, so it can be changed while
// another thread runs a tool.
std::atomic<int> toolTimeout {5000};

void log(bool error, const QString &text)
{
    AppLog::instance().add(AppLog::Proxy, error, text);
}

// The first name found wins, so callers list the preferred tool first, such as version 6 before
// version 5. Empty when none is installed.
QString tool(const QStringList &names)
{
    for (const QString &name : names) {
        const QString path = QStandardPaths::findExecutable(name);
        if (!path.isEmpty())
            return path;
    }
    return {};
}

QString kread()
{
    return tool({QStringLiteral("kreadconfig6"), QStringLiteral("kreadconfig5")});
}

QString kwrite()
{
    return tool({QStringLiteral("kwriteconfig6"), QStringLiteral("kwriteconfig5")});
}

// Runs a desktop tool directly (no shell) for at most the tool time-out and
// returns what it printed, trimmed; ok tells whether it ended well.
QString run(const QString &program, const QStringList &arguments, bool *ok = nullptr)
{
    QProcess process;
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    // A tool that reads its standard input meets its end at once instead of waiting until the
    // time-out.
    process.closeWriteChannel();
    const bool finished = process.waitForFinished(toolTimeout);
    // waitForFinished() is also false when the program never started; then nothing is running and
    // there is nothing to kill.
    if (!finished && process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(1000);
    }
    if (ok)
        *ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// GNOME counts as present when gsettings answers for the proxy schema.
QString gsettings()
{
    const QString path = tool({QStringLiteral("gsettings")});
    if (path.isEmpty())
        return {};
    bool ok = false;
    // Finding the program isn't enough: gsettings may be installed without the proxy schema, and
    // then this read fails.
    run(path, {QStringLiteral("get"), QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")}, &ok);
    return ok ? path : QString();
}

// An unset key and an empty one both read as an empty string; restore() deletes the key in either
// case.
QString kdeRead(const QString &reader, const QString &key)
{
    return run(reader,
               {QStringLiteral("--file"), KdeFile, QStringLiteral("--group"), KdeGroup, QStringLiteral("--key"), key});
}

// A null value deletes the key.
void kdeWrite(const QString &writer, const QString &key, const QString &value)
{
    QStringList arguments {QStringLiteral("--file"), KdeFile, QStringLiteral("--group"), KdeGroup,
                           QStringLiteral("--key"),  key};
    // Tests for null, not for empty: an empty but non-null value would be written as such. Callers
    // that want the key gone must pass QString().
    arguments << (value.isNull() ? QStringLiteral("--delete") : value);
    run(writer, arguments);
}

void gnomeSet(const QString &gsettings, const QString &schema, const QString &key, const QString &value)
{
    run(gsettings, {QStringLiteral("set"), schema, key, value});
}

// Running KDE programs read their proxy settings again on this signal.
void kdeNotify()
{
    const QString dbusSend = tool({QStringLiteral("dbus-send")});
    if (dbusSend.isEmpty())
        return;
    // Started without waiting for it, as no later step depends on the signal.
    QProcess::startDetached(dbusSend,
                            {QStringLiteral("--type=signal"), QStringLiteral("/KIO/Scheduler"),
                             QStringLiteral("org.kde.KIO.Scheduler.reparseSlaveConfiguration"),
                             QStringLiteral("string:")});
}

// GVariant text of a string array, each host single-quoted.
QString gnomeList(const QStringList &hosts)
{
    QStringList items;
    for (QString host : hosts)
        items << QLatin1Char('\'') + host.remove(QLatin1Char('\'')) + QLatin1Char('\'');
    return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// An empty path leaves that desktop's part out, and restore() then doesn't touch that desktop.
// GNOME entries are [schema, key, value], with the value kept exactly as gsettings printed it,
// quotes included, so that it can be handed back unchanged.
QJsonObject backupOf(const QString &reader, const QString &gsettingsPath)
{
    QJsonObject backup;
    if (!reader.isEmpty()) {
        QJsonObject kde;
        for (const QString &key : KdeKeys)
            kde.insert(key, kdeRead(reader, key));
        backup.insert(QStringLiteral("kde"), kde);
    }
    if (!gsettingsPath.isEmpty()) {
        QJsonArray gnome;
        for (const GnomeKey &k : GnomeKeys)
            gnome.append(QJsonArray {k.schema, k.key, run(gsettingsPath, {QStringLiteral("get"), k.schema, k.key})});
        backup.insert(QStringLiteral("gnome"), gnome);
    }
    return backup;
}

} // namespace

QString SystemProxy::backupFile()
{
    return AppPaths::dataDir() + QStringLiteral("/proxy-backup.json");
}

int SystemProxy::toolTimeoutMs()
{
    return toolTimeout;
}

void SystemProxy::setToolTimeoutMs(int ms)
{
    toolTimeout = ms;
}

// More than a query: it also clears leftovers of an interrupted save. True means that a backup was
// saved and no restore has removed it yet.
bool SystemProxy::hasStaleBackup()
{
    // Asked at every start, backup or not: a save of the backup killed
    // before its rename leaves a copy that no restore would ever read.
    removeStaleTemporaries(backupFile());
    return QFile::exists(backupFile());
}

// The result tells that a backup was there and restore() ran, not that each setting went back.
bool SystemProxy::restoreStaleBackup()
{
    if (!hasStaleBackup())
        return false;
    restore();
    return true;
}

// Joins the built-in patterns, if wanted, and the user's entries with semicolons, the form
// hostsOf() reads. Blank and repeated entries are dropped: without the built-in ones, "a.org,
// b.org;a.org" gives "a.org;b.org".
QString SystemProxy::bypassList(bool bypassLocal, const QString &exceptions)
{
    QStringList entries = bypassLocal ? Local : QStringList();
    static const QRegularExpression separators(QStringLiteral("[;\\n,]"));
    for (const QString &piece : exceptions.split(separators)) {
        const QString item = piece.trimmed();
        if (!item.isEmpty() && !entries.contains(item))
            entries << item;
    }
    return entries.join(QLatin1Char(';'));
}

QStringList SystemProxy::hostsOf(const QString &text)
{
    // Matches one or two numbers before the final ".*". Anything else, such as 192.168.1.* or
    // *.example.org, passes through unchanged.
    static const QRegularExpression octets(QStringLiteral("^(\\d+)(?:\\.(\\d+))?\\.\\*$"));
    QStringList hosts;
    for (const QString &piece : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        if (piece == QLatin1String("<local>"))
            continue;
        QString host = piece;
        if (const QRegularExpressionMatch m = octets.match(piece); m.hasMatch())
            host = m.captured(2).isNull()
                ? m.captured(1) + QStringLiteral(".0.0.0/8")
                : m.captured(1) + QLatin1Char('.') + m.captured(2) + QStringLiteral(".0.0/16");
        if (!hosts.contains(host))
            hosts << host;
    }
    // The <local> mark was skipped in the loop; here it adds the IPv6 loopback address, once and
    // at the end.
    if (text.contains(QLatin1String("<local>")) && !hosts.contains(QStringLiteral("::1")))
        hosts << QStringLiteral("::1");
    return hosts;
}

bool SystemProxy::enable(int port, bool bypassLocal, const QString &exceptions)
{
    const QString writer = kwrite();
    const QString reader = kread();
    // Both tools are needed: without the reader, the old values couldn't be saved before the
    // writer replaces them.
    const bool kde = !writer.isEmpty() && !reader.isEmpty();
    const QString gsettingsPath = gsettings();
    const bool gnome = !gsettingsPath.isEmpty();

    if (!hasStaleBackup()) {
        QString error;
        // Saved before the first write; if that fails, no setting has been touched yet. The reader
        // is passed only when KDE will be written too.
        if (!saveJsonObject(backupFile(), backupOf(kde ? reader : QString(), gsettingsPath), &error)) {
            log(true,
                QStringLiteral("system proxy left as it is: its current settings can't be saved to %1: %2")
                    .arg(backupFile(), error));
            return false;
        }
    }

    const QStringList hosts = hostsOf(bypassList(bypassLocal, exceptions));
    const QString portText = QString::number(port);
    if (kde) {
        const QString address = QStringLiteral("http://127.0.0.1 ") + portText;
        kdeWrite(writer, QStringLiteral("ProxyType"), QStringLiteral("1"));
        kdeWrite(writer, QStringLiteral("httpProxy"), address);
        kdeWrite(writer, QStringLiteral("httpsProxy"), address);
        kdeWrite(writer, QStringLiteral("ftpProxy"), address);
        // A null value deletes the key, so an earlier SOCKS proxy doesn't stay in force beside the
        // new address.
        kdeWrite(writer, QStringLiteral("socksProxy"), QString());
        kdeWrite(writer, QStringLiteral("NoProxyFor"), hosts.isEmpty() ? QString() : hosts.join(QLatin1Char(',')));
        // Sent after the last write, so that programs read the complete set.
        kdeNotify();
    }
    if (gnome) {
        for (const QString &schema :
             {QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("org.gnome.system.proxy.https")}) {
            gnomeSet(gsettingsPath, schema, QStringLiteral("host"), QStringLiteral("'127.0.0.1'"));
            gnomeSet(gsettingsPath, schema, QStringLiteral("port"), portText);
        }
        gnomeSet(gsettingsPath, QStringLiteral("org.gnome.system.proxy"), QStringLiteral("ignore-hosts"),
                 gnomeList(hosts));
        // Set last, so the manual proxy only takes effect once host, port and exceptions are in
        // place.
        gnomeSet(gsettingsPath, QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode"),
                 QStringLiteral("'manual'"));
    }

    if (kde || gnome) {
        QStringList desktops;
        if (kde)
            desktops << QStringLiteral("KDE");
        if (gnome)
            desktops << QStringLiteral("GNOME");
        log(false,
            QStringLiteral("system proxy set to 127.0.0.1:%1 (%2), bypass: %3 entries")
                .arg(portText, desktops.join(QStringLiteral(", ")))
                .arg(hosts.size()));
    } else {
        log(true,
            QStringLiteral("system proxy: neither KDE's nor GNOME's settings found; set 127.0.0.1:%1 in the apps")
                .arg(port));
    }
    // False is kept for a backup that couldn't be saved; finding neither desktop is logged above
    // and still returns true.
    return true;
}

void SystemProxy::restore()
{
    const QString path = backupFile();
    if (!QFile::exists(path))
        return;
    const QJsonObject backup = readJsonObject(path);

    const QJsonObject kde = backup.value(QLatin1String("kde")).toObject();
    // An empty name, for want of saved KDE values or of the tool, skips the whole KDE part.
    const QString writer = kde.isEmpty() ? QString() : kwrite();
    if (!writer.isEmpty()) {
        for (const QString &key : KdeKeys) {
            const QString saved = kde.value(key).toString();
            kdeWrite(writer, key, saved.isEmpty() ? QString() : saved);
        }
        // The loop has just deleted this key because nothing was saved for it; it is then written
        // explicitly as 0.
        if (kde.value(QLatin1String("ProxyType")).toString().isEmpty())
            kdeWrite(writer, QStringLiteral("ProxyType"), QStringLiteral("0"));
        kdeNotify();
    }

    const QJsonArray gnome = backup.value(QLatin1String("gnome")).toArray();
    const QString gsettingsPath = gnome.isEmpty() ? QString() : gsettings();
    if (!gsettingsPath.isEmpty()) {
        // Backwards, so "mode" (saved first) goes back last, after the
        // values it would put to use.
        for (qsizetype i = gnome.size() - 1; i >= 0; --i) {
            const QJsonArray entry = gnome.at(i).toArray();
            const QString value = entry.at(2).toString();
            // gsettings prints an empty string as two quotes, so no text at all means that the
            // read gave nothing, and the key is left alone.
            if (!value.isEmpty())
                gnomeSet(gsettingsPath, entry.at(0).toString(), entry.at(1).toString(), value);
        }
    }

    if (backup.isEmpty())
        log(true, QStringLiteral("restoring system proxy: unreadable backup"));
    else
        log(false, QStringLiteral("system proxy restored"));
    // Deleted last: if the process dies during the writes above, the backup is still there and the
    // next start can restore again. An unreadable one goes too, so it isn't met at each start.
    QFile::remove(path);
}

} // namespace tavrine
