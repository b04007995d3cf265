// A Qt Test runner whose one test starts a child that reports (the kind in
// CHILD_REPORT_KIND): its verdict must fail although the test itself passes.
#include "ChildReports.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

class ChildReportsQtProbe : public QObject {
    Q_OBJECT
private slots:
    void startsAChild()
    {
        QProcess child;
        child.start(QStringLiteral(CHILD_REPORT_PROBE), {qEnvironmentVariable("CHILD_REPORT_KIND")});
        QVERIFY(child.waitForFinished(60000));
    }
};

int main(int argc, char **argv)
{
    tavrine::test::armChildReports();
    QCoreApplication app(argc, argv);
    ChildReportsQtProbe probe;
    return tavrine::test::childReportsVerdict(QTest::qExec(&probe, argc, argv));
}

#include "ChildReportsQtProbe.moc"
