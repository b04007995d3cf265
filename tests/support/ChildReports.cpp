#include "ChildReports.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrine::test {

namespace {

// The sanitizers add ".<pid>" to the path they are given.
constexpr char kLogName[] = "report";

struct Folder {
    QString path;
    pid_t owner = 0;
    QSet<QString> seen;
    bool kept = false;

    ~Folder()
    {
        // A forked child that exits runs this too; the folder is the parent's.
        if (path.isEmpty() || owner != ::getpid() || kept)
            return;
        QDir(path).removeRecursively();
    }
};

Folder &folder()
{
    static Folder f;
    return f;
}

void appendOption(const char *name, const QByteArray &option)
{
    QByteArray value = qgetenv(name);
    if (!value.isEmpty())
        value += ':';
    value += option;
    qputenv(name, value);
}

QString programName()
{
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    const QString name = QFileInfo(exe).fileName();
    return name.isEmpty() ? QStringLiteral("test") : name;
}

// Sanitizers write warnings (a stack switch they cannot follow, say) through
// the same log; only an error is a report.
bool isReport(const QString &text)
{
    return text.contains(QLatin1String("ERROR: ")) || text.contains(QLatin1String("runtime error:"))
        || text.contains(QLatin1String("SUMMARY: "));
}

} // namespace

void armChildReports()
{
    if (!kSanitizerBuild)
        return;
    Folder &f = folder();
    if (!f.path.isEmpty())
        return;
    QString root = qEnvironmentVariable("TAVRINE_TEST_CHILD_REPORTS");
    if (root.isEmpty())
        root = binaryDir() + QStringLiteral("/Testing/child-reports");
    QDir().mkpath(root);
    QByteArray pattern = QFile::encodeName(root + QLatin1Char('/') + programName() + QStringLiteral("-XXXXXX"));
    if (!::mkdtemp(pattern.data())) {
        std::fprintf(stderr, "child reports: cannot make a folder below %s\n", qPrintable(root));
        return;
    }
    // Children that dropped to another user write here too.
    ::chmod(pattern.constData(), 01777);
    f.path = QFile::decodeName(pattern);
    f.owner = ::getpid();
    // A test program started by this one (killed as often as not) makes its
    // folder inside this one, which goes with this one's.
    qputenv("TAVRINE_TEST_CHILD_REPORTS", pattern);
    const QByteArray option = "log_path=" + pattern + '/' + kLogName;
    appendOption("ASAN_OPTIONS", option);
    appendOption("UBSAN_OPTIONS", option);
}

QString childReportDir()
{
    return folder().path;
}

QList<ChildReport> takeChildReports()
{
    Folder &f = folder();
    QList<ChildReport> reports;
    if (f.path.isEmpty())
        return reports;
    const QStringList names
        = QDir(f.path).entryList({QLatin1String(kLogName) + QStringLiteral(".*")}, QDir::Files, QDir::Name);
    for (const QString &name : names) {
        if (f.seen.contains(name))
            continue;
        f.seen.insert(name);
        const QString file = f.path + QLatin1Char('/') + name;
        const QString text = QString::fromUtf8(readFile(file));
        if (isReport(text))
            reports.append({file, text});
    }
    return reports;
}

void keepChildReports()
{
    folder().kept = true;
}

QString describeChildReports(const QList<ChildReport> &reports)
{
    constexpr int kLines = 40;
    QString out;
    for (const ChildReport &report : reports) {
        QStringList lines = report.text.split(QLatin1Char('\n'));
        const qsizetype all = lines.size();
        if (all > kLines)
            lines.resize(kLines);
        out += QStringLiteral("a child process reported (%1):\n").arg(report.file);
        out += lines.join(QLatin1Char('\n'));
        if (all > kLines)
            out += QStringLiteral("\n... %1 more lines in the file").arg(all - kLines);
        out += QLatin1Char('\n');
    }
    return out;
}

int childReportsVerdict(int status)
{
    const QList<ChildReport> reports = takeChildReports();
    if (reports.isEmpty())
        return status;
    keepChildReports();
    std::fprintf(stderr, "FAIL!  : %s\n", qPrintable(describeChildReports(reports)));
    return status != 0 ? status : 1;
}

} // namespace tavrine::test
