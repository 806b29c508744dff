#pragma once
// The status page at http://localhost/: what the terminals get now and why, from the relay's
// facts (see status_text.h), as one HTML document without script that reloads itself every
// minute. Every text of the facts is escaped, so no reason, title or zone can add markup.

#include <string>
#include <string_view>

#include "relay/json_value.h"

namespace quillon::relay {

// Text escaped for HTML content and quoted attribute values: & < > " and '.
std::string htmlEscaped(std::string_view text);

// The page; `withPicture` adds the week's picture, an <img> of /week.svg beside the page.
std::string statusPage(const JsonValue& facts, bool withPicture);

}  // namespace quillon::relay
