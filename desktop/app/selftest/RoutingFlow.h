// The routing pages' flow: profiles created, imported, replaced, copied,
// edited and deleted through the routing pages and dialogs.
#pragma once

#include "selftest/Stage.h"

#include <QString>
#include <QStringList>

namespace tavrine {

class RoutingFlow : public Stage {
public:
    using Stage::Stage;

    // The routing pages of the profile the flow creates, for the settings
    // stage to check as it checks every page.
    static QStringList routes();

    void run() override;

    // Steps that stand on their own: a taken name in the name dialog,
    // routing switched on for an owner without profiles, the editor's
    // delete row on the page shown, the geo error dialog.
    void takenNameStep();
    void routingWithoutProfilesStep();
    void editorDeleteStep(const QString &name);
    void geoErrorStep();

private:
    // The flow's steps in the order run() takes them; a step that returns
    // false found no way on, and the flow stops there.
    // A profile created from the library, its editor opened.
    bool createStep();
    // An import that asks which owner takes it.
    bool importStep();
    // An import of a taken name, replacing the profile.
    void replaceStep();
    // A copy from another owner, to a taken name.
    void copyStep();
    // The library's rows and their menu.
    void libraryStep();
    // The owner's page: its radio selects, its row opens the editor.
    void ownerPageStep(const QString &name);
    // The editor's geo URL refuses a bare host.
    void editorStep(const QString &name);
    // Rules typed into a list are saved.
    void rulesStep();
    // Geo tags chosen, taken out and searched.
    void tagsStep();
    // Deleting from the right-click menu.
    void menuDeleteStep();
    // Waits until the profile's geo files have arrived.
    bool waitGeo(const QString &ownerId, const QString &name);
};

} // namespace tavrine
