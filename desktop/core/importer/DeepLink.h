// The program's own tavrine:// links and the outside client's happ:// links:
// what they ask for and the text they carry. Carrying out the action is the
// controller's job.
#pragma once

#include <QString>
#include <optional>

namespace tavrine {

struct DeepLink {
    enum Kind {
        Add = 0,
        RoutingOff = 1,
        RoutingAdd = 2,
        Connect = 3,
        Disconnect = 4,
        Toggle = 5,
        Open = 6,
        Scan = 7,
        Close = 8,
        Encrypted = 9,
    };

    Kind kind = Add;
    QString payload; // Add: servers or subscription; RoutingAdd: profile
    bool activate = false; // RoutingAdd from "onadd"
    bool showUi = true; // false for the "_without_ui" actions

    static std::optional<DeepLink> parse(const QString &text);
};

} // namespace tavrine
