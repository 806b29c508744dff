#pragma once
// The library's own internet client (platform/internet_client.h), step for step, noting what
// its calendar download leaves unsaid: why a send failed, and the start of a body it does not
// read (the relay's 503 carries its reason there). One download at a time.
#include <cstdint>
#include <string>

#include "platform/internet_client.h"

namespace checker {

struct ObservedAnswer {
  std::uint32_t sendError = 0;  // WinINet's error of a send that failed; 0 when none failed
  std::string unreadBody;       // the start of a body other than 200's, read before its close
};

// Up to this many bytes of a body other than 200's are kept.
inline constexpr std::size_t unreadBodyLimit = 2048;

// The client's steps, each noting into `noted`, which must outlive the download.
const platform::InternetMethods& observedInternet(ObservedAnswer& noted);

}  // namespace checker
