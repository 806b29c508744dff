#pragma once
// Texts as the relay's log, its status and its 503 show them: one line each.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillon::relay {

// A text as one line: runs of blanks, tabs, line breaks and other control characters as one
// blank, none at either end, cut at `limit` bytes (never inside a UTF-8 character) with "..."
// after.
std::string oneLine(std::string_view text, std::size_t limit = 400);

// "2027-03-14T12:00:00Z" for seconds since 1970-01-01 UTC.
std::string utcSecondText(std::int64_t epochSeconds);

}  // namespace quillon::relay
