// Removes personal data from a text before it leaves the machine: links,
// e-mail addresses, identifiers, user folder names, public addresses, keys
// and host names become short placeholders, while file names, code package
// names and a few well-known public hosts stay readable.
#pragma once

#include <QString>

namespace tavrine {

// Safe on any thread; the patterns are compiled once per process.
QString scrub(const QString &text);

// scrub() for what the engine and the core say before it is logged: their
// parse errors quote the value they could not read whole, even one no
// pattern of scrub() knows (a malformed identifier), so that value goes too.
QString scrubEngineMessage(const QString &text);

} // namespace tavrine
