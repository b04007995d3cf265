// What the hand-entry form asks before it sends anything: the problem a set
// of fields has, so the dialog can show it at its field.
#include "AppController.h"

#include "manual/ManualServer.h"

namespace tavrine {

QVariantMap AppController::manualProblem(const QVariantMap &fields) const
{
    ManualServer::Problem problem = ManualServer::None;
    ManualServer::fromMap(fields).toConfig(&problem);
    return {{QStringLiteral("code"), int(problem)}, {QStringLiteral("text"), ManualServer::problemText(problem)}};
}

} // namespace tavrine
