/*
 * Brings a calendar into memory from a file, standard input or the calendar host, and hands back
 * either its text or one line saying why there is none. File input goes through readAll, which may
 * stop one byte past the limit, so that readCalendarInput can tell a text of exactly the limit
 * from a larger one. A download runs the library's CalendarDownload with keepFailure in place of
 * its message box, so the message lands in failureShown, from where fetchCalendar returns it. That
 * variable is shared by the whole file and is therefore cleared before each transfer.
 */
#include "tools/quillon_probe/calendar_source.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "newsfilter/calendar_download.h"
#include "platform/internet_client.h"
#include "platform/local_clock.h"
#include "platform/message_box.h"
#include "tools/quillon_probe/text_table.h"

#ifndef QUILLON_CALENDAR_HOST
#error "QUILLON_CALENDAR_HOST names the calendar host; the build sets it from CALENDAR_HOST"
#endif

namespace quillon::probe {

namespace {

// A plain literal next to u"" takes its prefix, so the build can define the host as an ordinary
// string.
constexpr char16_t calendarHost[] = u"" QUILLON_CALENDAR_HOST;

// The download's failure message, kept for the probe's one line about the download.
const char* failureShown = nullptr;
// Keeps the pointer, not the characters: the text has to stay valid until fetchCalendar copies it.
bool keepFailure(const char* text) {
  failureShown = text;
  return true;
}

constexpr platform::MessageBoxMethods failureBox = {.show = keepFailure};

// " (HTTP 404)", or nothing when no status came back.
std::string statusNote(std::uint32_t status) {
  return status == 0 ? std::string() : " (HTTP " + std::to_string(status) + ")";
}

// The path and host are ASCII, so each UTF-16 unit is one byte.
std::string narrow(const char16_t* text) {
  std::string out;
  for (; *text != u'\0'; ++text) out += static_cast<char>(*text);
  return out;
}

// Reads up to one byte past the library's download limit, so an endless input such as
// /dev/zero ends the read there instead of filling memory.
bool readAll(std::FILE* file, std::string& text) {
  char buffer[65536];
  std::size_t count = 0;
  while (text.size() <= quillon::maxCalendarBytes) {
    // The room left up to the limit plus one: with a limit of 8388608 and 8388600 bytes read, this
    // asks for 9.
    const std::size_t wanted = std::min(sizeof buffer, quillon::maxCalendarBytes + 1 - text.size());
    count = std::fread(buffer, 1, wanted, file);
    if (count == 0) break;
    text.append(buffer, count);
  }
  // fread returns 0 both at the end of the input and on an error; only ferror tells them apart.
  return std::ferror(file) == 0;
}

std::string tooLarge(const std::string& what) {
  return what + " is larger than " + downloadLimitText() + ", the most the library downloads";
}

}  // namespace

std::string downloadLimitText() {
  const std::size_t limit = quillon::maxCalendarBytes;
  std::string size = std::to_string(limit) + " bytes";
  // Added for whole MiB only: 8388608 divides evenly by 1048576, and shifted right by 20 it gives
  // 8.
  if (limit % (1 << 20) == 0) size += " (" + std::to_string(limit >> 20) + " MiB)";
  return size;
}

CalendarFile readCalendarInput(const std::string& path) {
  using Status = CalendarFile::Status;
  CalendarFile file;
  const bool standardInput = path == "-";
  const std::string shown =
      standardInput ? "standard input" : "'" + calendar::escapeBytes(path) + "'";
  std::FILE* stream = standardInput ? stdin : std::fopen(path.c_str(), "rb");
  if (stream == nullptr) {
    file.status = Status::unreadable;
    file.error = "cannot open " + shown + ": " + std::strerror(errno);
    return file;
  }
  const bool read = readAll(stream, file.text);
  // Saved before fclose, which may change errno.
  const int readError = errno;
  if (!standardInput) std::fclose(stream);
  if (!read) {
    file.status = Status::unreadable;
    file.error = "cannot read " + shown + ": " + std::strerror(readError);
  } else if (file.text.size() > quillon::maxCalendarBytes) {
    file.status = Status::tooLarge;
    file.error = tooLarge(shown);
  }
  // Drops what was read before an error or past the limit, so a partial text can't pass for a
  // calendar.
  if (file.status != Status::read) file.text.clear();
  return file;
}

std::string calendarUrl() {
  return "http://" + narrow(calendarHost) + narrow(quillon::calendarPath);
}

FetchedCalendar fetchCalendar() {
  quillon::CalendarDownload download(*platform::defaultInternet(), *platform::defaultLocalClock(),
                                     &failureBox);
  quillon::CalendarText text;
  failureShown = nullptr;
  FetchedCalendar fetched;
  if (!download.fetch(calendarHost, text)) {
    // A failure for which no message was shown is reported as lack of memory.
    fetched.failure = failureShown != nullptr ? failureShown : "out of memory";
    std::fprintf(stderr, "quillon-probe: download from %s failed%s\n", calendarUrl().c_str(),
                 statusNote(download.status()).c_str());
    return fetched;
  }
  const std::string_view body(text.data() != nullptr ? text.data() : "", text.size());
  std::fprintf(stderr, "quillon-probe: downloaded %s%s, %zu bytes\n", calendarUrl().c_str(),
               statusNote(download.status()).c_str(), body.size());
  fetched.body = std::string(body);
  return fetched;
}

}  // namespace quillon::probe
