#pragma once
// Serving what the relay published on loopback port 80 (127.0.0.1 and [::1] only), the edge
// the terminals reach the relay through: nginx serving the files of the state's www/ on Linux
// (posix/nginx_server.cpp), a loopback server of our own on Windows. Three paths exist:
//   /ffcal_week_this.xml  the calendar, with its length; or 503 with the reason in one line
//                         while there is no calendar the relay may serve
//   /                     the status page, and /week.svg its picture of the week
// and every other path is 404. Every answer carries Cache-Control: no-store.
//
// The publishing calls write whole and rename (or swap) into place, so a terminal gets the old
// calendar or the new one, never a part. Each returns what went wrong (a full disk, say),
// nothing when it worked; a failure leaves what was served before, and the relay tries again.

#include <optional>
#include <string>
#include <string_view>

namespace quillon::relay {

struct ServerFacts {
  // The status's name for the server: nginx on Linux, the relay's own on Windows.
#ifdef _WIN32
  std::string statusKey = "server";
#else
  std::string statusKey = "nginx";
#endif
  std::optional<long long> pid;  // the server's own process, where it has one (nginx's master)
  int restarts = 0;              // how often it died and was started again
  std::string problem;           // why it is not serving, or the last restart; empty when well
};

class CalendarServer {
 public:
  virtual ~CalendarServer() = default;

  // Starts serving and returns once the server answers; Refusal when port 80 is taken or may
  // not be bound, Failure when the server would not start.
  virtual void start() = 0;
  // Called every tick of the relay: a server that died is started again (its leftovers ended
  // first), with growing waits between tries.
  virtual void watch() = 0;
  // Stops serving, ending every process of the server's.
  virtual void stop() = 0;
  virtual ServerFacts facts() const = 0;

  virtual std::optional<std::string> publishCalendar(std::string_view document) = 0;
  // The calendar's path answers 503 with `reason` from now on. When the reason cannot be
  // written, it answers 503 with a fixed reason all the same; only when the calendar itself
  // cannot be taken away does this fail.
  virtual std::optional<std::string> withdrawCalendar(std::string_view reason) = 0;
  // The page and its picture (none: /week.svg is 404).
  virtual std::optional<std::string> publishPage(std::string_view html,
                                                 std::optional<std::string_view> picture) = 0;
};

// The reason the calendar's path gives with its 503 when the relay could not write its own.
inline constexpr std::string_view fixedUnavailableReason =
    "the calendar relay cannot serve the calendar and could not write why: see calendar-relay "
    "status";

}  // namespace quillon::relay
