#include "selftest/SelfTest.h"

#include "selftest/DialogsStage.h"
#include "selftest/FaultPlanter.h"
#include "selftest/FinalStage.h"
#include "selftest/RailStage.h"
#include "selftest/ScaleStage.h"
#include "selftest/ServersStage.h"
#include "selftest/SettingsStage.h"
#include "selftest/StageSelector.h"

#include <QTimer>

#include <memory>
#include <vector>

namespace tavrine {

namespace {

const QString kWalk = QStringLiteral("Обход");

// A stage and the fewest checks it runs on the program's own scratch data:
// a stage that finds less to check than that has silently skipped some.
struct PlannedStage {
    QString name;
    std::unique_ptr<Stage> stage;
    int least;
};
// The stages' bounds and the walk's sit a little below what the program
// as it is runs (scale 28, servers 19, rail 13, settings 203, dialogs 46,
// final 6; 315 in all), leaving room for a menu that opens late on a busy
// machine and ends its loop early.
constexpr int kWalkLeast = 300;

std::vector<PlannedStage> plan(Harness &harness, AppController *app, const StageSelector &selector)
{
    std::vector<PlannedStage> stages;
    stages.push_back({QStringLiteral("scale"), std::make_unique<ScaleStage>(harness, app), 26});
    stages.push_back({QStringLiteral("servers"), std::make_unique<ServersStage>(harness, app), 17});
    stages.push_back({QStringLiteral("rail"), std::make_unique<RailStage>(harness, app), 13});
    stages.push_back({QStringLiteral("settings"), std::make_unique<SettingsStage>(harness, app, selector), 190});
    stages.push_back({QStringLiteral("dialogs"), std::make_unique<DialogsStage>(harness, app), 42});
    stages.push_back({QStringLiteral("final"), std::make_unique<FinalStage>(harness, app), 5});
    return stages;
}

} // namespace

SelfTest::SelfTest(QQuickWindow *window, AppController *app, const QString &reportPath, QObject *parent)
    : QObject(parent)
    , m_app(app)
    , m_harness(window, reportPath)
{
}

void SelfTest::start()
{
    QTimer::singleShot(1500, this, &SelfTest::run);
}

void SelfTest::plantFaults()
{
    const QStringList faults =
        qEnvironmentVariable("TAVRINE_SELFTEST_PLANT").split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (faults.isEmpty())
        return;
    auto *planter = new FaultPlanter;
    planter->setParent(this);
    for (const QString &unknown : planter->plant(m_harness.window(), m_app, faults))
        m_harness.fail(kWalk, QStringLiteral("no fault to plant called ") + unknown);
    m_harness.addLine(QStringLiteral("note  %1 — planted: %2").arg(kWalk, faults.join(QStringLiteral(", "))));
}

void SelfTest::run()
{
    const StageSelector selector = StageSelector::fromEnvironment();
    plantFaults();

    const bool scaleOnly = qEnvironmentVariableIsSet("TAVRINE_SELFTEST_SCALE_ONLY");
    for (const PlannedStage &planned : plan(m_harness, m_app, selector)) {
        if (!selector.wanted(planned.name))
            continue;
        const int before = m_harness.passed() + m_harness.failed();
        planned.stage->run();
        const int ran = m_harness.passed() + m_harness.failed() - before;
        m_harness.trace(QStringLiteral("   stage %1: %2 checks").arg(planned.name).arg(ran));
        // A stage cut down by the selector has no bound to meet.
        if (selector.whole(planned.name) && ran < planned.least) {
            m_harness.fail(kWalk, QStringLiteral("the %1 stage ran %2 checks, fewer than %3")
                                      .arg(planned.name)
                                      .arg(ran)
                                      .arg(planned.least));
        }
        if (scaleOnly)
            break;
    }
    const int ran = m_harness.passed() + m_harness.failed();
    if (selector.all() && !scaleOnly && ran < kWalkLeast)
        m_harness.fail(kWalk, QStringLiteral("the walk ran %1 checks, fewer than %2").arg(ran).arg(kWalkLeast));
    m_harness.finish();
}

} // namespace tavrine
