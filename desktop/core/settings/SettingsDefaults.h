// The table of every settings key with its default. A default's type is the
// key's type: bool, int, text or list of texts.
#pragma once

#include <QMap>
#include <QString>
#include <QVariant>

namespace tavrine {

namespace SettingsDefaults {

// The earlier default test URL that the `ping_url_v1` migration replaces.
extern const QString FormerPingUrl;
// The public resolver that the DNS defaults name.
extern const QString &PrimaryResolver;
extern const QString ResolverDohUrl;

// Every key and its default, ordered by key.
const QMap<QString, QVariant> &table();

} // namespace SettingsDefaults

} // namespace tavrine
