// Subscription links that ask the program to reset all user data first
// (a "reset-app" query item with a true value).
#pragma once

#include <QString>
#include <optional>

namespace tavrine {

// The URL without its "reset-app" items when the text is an http(s) URL
// whose reset-app value is 1, true or yes (any letter case); none otherwise.
std::optional<QString> resetDemand(const QString &text);

} // namespace tavrine
