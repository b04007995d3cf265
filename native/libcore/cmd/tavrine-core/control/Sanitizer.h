// The system service's check of engine configurations. The service runs as
// root for every allowed user, so a configuration may not make the engine
// read or write files of the user's choosing, talk to local sockets or open
// the engine's own control API; the engine's logs go to the service's own
// files. A child core runs with the user's rights and never sanitizes.
#pragma once

#include "base/Json.h"

#include <string>
#include <string_view>

namespace tavrine::core {

// Checks and rewrites the configuration; on success out holds the text the
// method uses instead.
std::string sanitizeConfig(const std::string &config, const std::string &logRoot, std::string &out);
// The same, with the rewritten configuration as a tree.
std::string sanitizeConfig(const std::string &config, const std::string &logRoot, Json &out);

// The walk over one value, with the key it stands under; removes every
// "masterKeyLog" member.
std::string checkValue(const std::string &key, Json &value);
// The rules for one text.
std::string checkString(const std::string &key, const std::string &text);
// Whether a text names a local socket (a path, an abstract name, a drive
// path), not an address or URL, read as the engine reads an address: in
// brackets or between blanks alike.
bool isSocketPath(std::string_view text);
// The address the engine makes of a text: without the brackets and blanks
// around it.
std::string_view addressAsTheEngineReadsIt(std::string_view text);

} // namespace tavrine::core
