// Reading one vless://, vmess://, trojan:// or ss:// share link into a
// display name and an Outbound.
#pragma once

#include "model/Models.h"

#include <QString>
#include <QStringView>
#include <optional>
#include <utility>

namespace tavrine::ShareLinkParser {

// The text (untrimmed) has one of the four schemes before its first "://".
bool isShareLink(QStringView text);

// The link's display name and server, or nothing when it cannot be read.
std::optional<std::pair<QString, Outbound>> parse(QStringView text);

// a when it is not empty, else b.
QString orElse(const QString &a, const QString &b);

} // namespace tavrine::ShareLinkParser
