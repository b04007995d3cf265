// Reading routing profiles that arrive as text: our own tavrine://routing/
// links, the outside clients' happ://, incy:// and v2raytun:// links, a
// provider's bare Base64, and bare JSON in either outside format. Pure
// functions; storing the result is the routing manager's job.
#pragma once

#include "routing/RoutingProfile.h"

#include <QString>
#include <optional>

namespace tavrine {

struct RoutingImport {
    enum Action {
        Add = 0, // add; becomes the owner's choice only when it has none
        OnAdd = 1, // add and switch to it at once
        Off = 2, // switch the owner's routing off
    };
    enum class Format {
        Outside, // PascalCase JSON, the format we also export
        RuleList, // a list of engine-style routing rules
    };

    // A decoded profile larger than this is refused: a link can come from
    // any web page or provider, and the profile is kept in memory and on disk.
    static constexpr qsizetype MaxPayloadBytes = 1024 * 1024;

    Action action = Add;
    std::optional<RoutingProfile> profile; // without an id; the manager gives one
    QString error; // empty unless the text could not be read
    int skipped = 0; // rules that were left out as unreadable
    bool showUi = true; // false for an action with the "_without_ui" suffix
    Format format = Format::Outside;

    // Whether the trimmed text begins with a routing-profile link prefix.
    static bool isLink(const QString &text);
    // Reads a link, Base64 or JSON. Without a profile and without the Off
    // action, `error` says why.
    static RoutingImport parse(const QString &text);

    // The errors, in the interface language.
    static QString invalidDataText();
    static QString invalidNameText();
    static QString tooLargeText();
};

} // namespace tavrine
