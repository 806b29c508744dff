#pragma once
// The calendar's server on Windows (calendar_server.h), in nginx's place: a small HTTP server
// of the relay's own on Winsock, serving on 127.0.0.1:80 and [::1]:80 (where the system has
// IPv6) what was published, held in memory. Each publishing call swaps whole documents in
// under a lock, and an answer keeps the documents it began with, so a terminal gets the old
// calendar or the new one, never a part. One thread of the server's own waits on every
// connection at once (WSAPoll); the answers are those of http_answer.h.
//
// A connection that waits for a request is closed after 10 s without its first byte, and 10 s
// after that byte when the head (8 KiB at most) is not whole by then; one whose answer makes no
// progress for 10 s is closed too. A head it cannot read is answered with 400 (431, 505) and
// the connection closed. At most 4,096 connections are held: a new one drops the one that has
// waited longest for a request, and is itself closed when every one is being answered. No
// socket is inherited by the relay's children. The thread never throws: a loop that fails ends,
// facts() tells why, and watch() starts it again with growing waits. facts().pid is the relay's
// own process while it serves.

#include <chrono>
#include <cstddef>
#include <memory>

#include "relay/calendar_server.h"

namespace quillon::relay {

struct LoopbackServerSettings {
  int port = 80;
  std::chrono::milliseconds headLimit{10'000};
  std::chrono::milliseconds sendLimit{10'000};
  std::size_t connectionLimit = 4096;
};

std::unique_ptr<CalendarServer> makeLoopbackServer(LoopbackServerSettings settings = {});

}  // namespace quillon::relay
