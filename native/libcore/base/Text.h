// Text helpers shared by the core service: the quoting and duration forms
// its messages use, prefix, suffix and case helpers, and random tokens for
// accounts.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace tavrine {

// A text in double quotes with backslash escapes for quotes, backslashes and
// unprintable characters; valid UTF-8 stays as it is, stray bytes become \xNN.
std::string quote(std::string_view text);

// Whole hours, minutes and seconds with leading zero units left out:
// 31s, 1m30s, 1h0m5s; below a second "0s".
std::string formatDuration(std::chrono::seconds duration);

// The text without leading and trailing white space.
std::string_view trim(std::string_view text);

bool startsWith(std::string_view text, std::string_view prefix);
bool endsWith(std::string_view text, std::string_view suffix);

// The text with ASCII letters in lower case, other bytes as they are: names
// the engine and its peers read without regard to case.
std::string lower(std::string_view text);

constexpr size_t kExcerptBytes = 32;

// At most max bytes of the start of text, cut before a UTF-8 sequence, with
// "…" appended when anything was left out. Messages that echo what a peer
// sent use it: the peer's text may be huge or hold credentials.
std::string excerpt(std::string_view text, size_t max = kExcerptBytes);

// n bytes of the system's random source as 2n lower-case hex digits; throws
// "no randomness" when the source fails.
std::string randomHex(size_t bytes);

} // namespace tavrine
