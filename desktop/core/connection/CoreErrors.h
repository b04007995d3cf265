// Turns the proxy engine's technical refusals of a configuration into one
// short sentence in the user's language; anything unknown passes unchanged.
#pragma once

#include <QString>

namespace tavrine::CoreErrors {

QString humanize(const QString &error);

} // namespace tavrine::CoreErrors
