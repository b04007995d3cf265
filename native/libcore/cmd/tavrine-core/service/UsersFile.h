// The users file: the uids allowed on the service's socket besides root, one
// decimal number per line.
#pragma once

#include <sys/types.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tavrine::core {

// A whole unsigned 32-bit decimal number (surrounding blanks allowed).
std::optional<uid_t> parseUid(std::string_view text);

// Root and every line of the file that reads as a uid; root alone when the
// file is missing or can't be read.
std::set<uid_t> allowedUids(const std::string &usersFile);

// The file's text for these uids: one per line, root left out.
std::string usersFileText(const std::set<uid_t> &uids);

} // namespace tavrine::core
