// quillon-check: checks Corvanth.dll and Quillon.dll on the user's own machine, the way a
// terminal uses them, and says what it saw in words. It loads each DLL from a folder (its own by
// default), looks up every export of the libraries' export lists, calls each once through a
// __stdcall pointer (on x86 checking that the call leaves the stack pointer where it was),
// takes the single-instance lock and gives it straight back, runs Initialize with the library's
// message box pointed at a recorder (nothing waits for a click), and asks IsNearEvent once.
// Then it reads the calendar's path itself, with the library's own download and reading code,
// and says what answers there and which event explains an IsNearEvent of 1.
#ifndef QUILLON_CALENDAR_HOST
#error "QUILLON_CALENDAR_HOST names the calendar host; the build sets it from CALENDAR_HOST"
#endif
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "include/corvanth.h"
#include "tools/host_harness/calendar_reading.h"
#include "tools/host_harness/checker_options.h"
#include "tools/host_harness/dll_image.h"
#include "tools/host_harness/export_call.h"
#include "tools/host_harness/library_loader.h"
#include "tools/host_harness/reading_report.h"

namespace {

using checker::ImageKind;
using harness::Argument;

struct ListedExport {
  const char* library;
  const char* name;
  const char* kinds;
  bool returnsValue;
};

// Every export of both libraries, from their export lists.
constexpr ListedExport listedExports[] = {
#include "checker_exports.inc"
};

enum ExitStatus { allWell = 0, dllFault = 1, badArguments = 2, noCalendar = 3 };

#if defined(__i386__)
constexpr ImageKind ownKind = ImageKind::x86Dll;
constexpr const char* ownArchitecture = "32-bit (x86)";
constexpr const char* otherFolder = "x64";
#else
constexpr ImageKind ownKind = ImageKind::x64Dll;
constexpr const char* ownArchitecture = "64-bit (x64)";
constexpr const char* otherFolder = "x86";
#endif

// A box closed after this long is surely not coming any more: the recorder returns at once.
constexpr auto boxThreadLimit = std::chrono::seconds(60);

Argument integer(int value) {
  Argument argument;
  argument.integer = value;
  return argument;
}

Argument real(double value) {
  Argument argument;
  argument.kind = Argument::Kind::real;
  argument.real = value;
  return argument;
}

Argument text(const char* value) {
  Argument argument;
  argument.kind = Argument::Kind::text;
  argument.text = value;
  return argument;
}

// One call of a signal export whose answer the header's rules fix, each argument in a slot of
// its own, so arguments that arrive in the wrong places give a wrong answer.
struct SampleCall {
  const char* name;
  std::vector<Argument> arguments;
  const char* shown;
  int expected;
};

std::vector<SampleCall> signalSamples() {
  const double empty = CORVANTH_EMPTY_VALUE;
  return {
      {"getArrowStatusDll", {integer(1), real(1.5), real(empty)}, "(1, 1.5, EMPTY)", 1},
      {"getTCCIStatusDll",
       {integer(0), real(3), real(4), real(2), real(empty)},
       "(0, 3, 4, 2, EMPTY)",
       2},
      {"getuTCCIStatusDll",
       {integer(1), real(3), real(4), real(empty), real(2)},
       "(1, 3, 4, EMPTY, 2)",
       -2},
  };
}

std::string joinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  const char last = folder.back();
  return last == '\\' || last == '/' ? folder + name : folder + "\\" + name;
}

std::string modulePath(HMODULE module) {
  char path[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameA(module, path, sizeof path);
  return length == 0 || length == sizeof path ? std::string() : std::string(path, length);
}

std::string ownFolder() {
  const std::string path = modulePath(nullptr);
  const std::size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? std::string(".") : path.substr(0, cut);
}

std::string momentNow() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  char moment[32];
  std::snprintf(moment, sizeof moment, "%04u.%02u.%02u %02u:%02u", now.wYear, now.wMonth, now.wDay,
                now.wHour, now.wMinute);
  return moment;
}

// The file version of the module's version resource, or empty.
std::string versionOf(HMODULE module) {
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(VS_VERSION_INFO), MAKEINTRESOURCEA(16));
  if (found == nullptr) return {};
  HGLOBAL loaded = LoadResource(module, found);
  const auto* bytes = static_cast<const unsigned char*>(LockResource(loaded));
  const DWORD size = SizeofResource(module, found);
  if (bytes == nullptr) return {};
  // The fixed part begins with its signature, on a 4-byte boundary after the block's key.
  for (DWORD offset = 0; offset + sizeof(VS_FIXEDFILEINFO) <= size; offset += 4) {
    VS_FIXEDFILEINFO info;
    std::memcpy(&info, bytes + offset, sizeof info);
    if (info.dwSignature != 0xFEEF04BD) continue;
    return std::to_string(HIWORD(info.dwFileVersionMS)) + "." +
           std::to_string(LOWORD(info.dwFileVersionMS)) + "." +
           std::to_string(HIWORD(info.dwFileVersionLS)) + "." +
           std::to_string(LOWORD(info.dwFileVersionLS));
  }
  return {};
}

// What the check is doing, for the report of a crash inside a DLL: a terminal making the same
// call would crash as well, which is worth saying in words rather than dying without one.
const char* volatile crashLibrary = "";
const char* volatile crashDoing = "";

class Doing {
 public:
  Doing(const char* library, const char* doing) {
    crashLibrary = library;
    crashDoing = doing;
  }
  ~Doing() { crashDoing = ""; }
  Doing(const Doing&) = delete;
  Doing& operator=(const Doing&) = delete;
};

// Started from Explorer, the console would close before anyone could read it.
void waitIfOwnConsole() {
  DWORD mode = 0;
  DWORD processes[2];
  if (!GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode)) return;
  if (GetConsoleProcessList(processes, 2) != 1) return;
  std::printf("\nPress Enter to close this window.\n");
  std::fflush(stdout);
  std::getchar();
}

LONG WINAPI reportCrash(EXCEPTION_POINTERS* exception) {
  std::printf(
      "  PROBLEM: %s crashed %s (exception 0x%08lX): a terminal would crash the same way\n"
      "Result: a DLL crashed: a terminal could not use these DLLs as they are.\n",
      crashLibrary, crashDoing[0] != '\0' ? crashDoing : "outside any call",
      static_cast<unsigned long>(exception->ExceptionRecord->ExceptionCode));
  std::fflush(stdout);
  waitIfOwnConsole();
  ExitProcess(1);
}

// What the check saw, line by line, and whether it found something wrong.
class Report {
 public:
  // Each line is out at once: should a DLL crash the process, what came before it is shown.
  void line(const std::string& text) {
    std::printf("  %s\n", text.c_str());
    std::fflush(stdout);
  }
  void fault(const std::string& text) {
    line("PROBLEM: " + text);
    ++faults_;
  }
  int faults() const { return faults_; }

 private:
  int faults_ = 0;
};

// Loads the DLL from the folder, or says why it cannot be loaded.
bool loadDll(harness::LoadedLibrary& library, const std::string& path, Report& report) {
  const ImageKind kind = checker::imageKindOf(path);
  if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    report.fault("not found: " + path);
    return false;
  }
  if (kind != ownKind) {
    std::string problem = path + " is " + checker::describeImageKind(kind);
    if (kind == ImageKind::x86Dll || kind == ImageKind::x64Dll) {
      problem += std::string(", but this is the ") + ownArchitecture +
                 " checker: a terminal loads only DLLs of its own kind, and " + otherFolder +
                 "\\quillon-check.exe checks these";
    }
    report.fault(problem);
    return false;
  }
  const std::string fileName = path.substr(path.find_last_of("\\/") + 1);
  std::string error;
  {
    const Doing loading(fileName.c_str(), "while loading");
    error = library.load(path);
  }
  if (!error.empty()) {
    report.fault("Windows could not load " + path + ": " + error);
    return false;
  }
  const auto module = static_cast<HMODULE>(library.handle());
  const std::string version = versionOf(module);
  report.line("loaded: " + modulePath(module) +
              (version.empty() ? " (no version resource)" : " (version " + version + ")"));
  return true;
}

// Looks every export of the library's list up by name; whether all were found.
bool findExports(const harness::LoadedLibrary& library, const std::string& libraryName,
                 Report& report) {
  std::string found, missing;
  int count = 0;
  for (const ListedExport& listed : listedExports) {
    if (libraryName != listed.library) continue;
    ++count;
    std::string& names = library.symbol(listed.name) != nullptr ? found : missing;
    names += (names.empty() ? "" : ", ") + std::string(listed.name);
  }
  if (missing.empty()) {
    report.line("exports: " + found + ": all " + std::to_string(count) + " found");
    return true;
  }
  report.fault("exports missing: " + missing + (found.empty() ? "" : " (found: " + found + ")"));
  return false;
}

const ListedExport* listed(const char* name) {
  for (const ListedExport& entry : listedExports) {
    if (std::string(name) == entry.name) return &entry;
  }
  return nullptr;
}

// Calls one export; a call that moved the stack pointer is reported, and gives no answer.
bool callOnce(const harness::LoadedLibrary& library, const char* name,
              const std::vector<Argument>& arguments, int& answer, Report& report) {
  const ListedExport* entry = listed(name);
  void* function = library.symbol(name);
  if (entry == nullptr || function == nullptr) return false;
  if (harness::argumentKinds(arguments) != entry->kinds) {
    report.line(std::string(name) + ": found; its arguments changed, so it is not called here");
    return false;
  }
  const std::string doing = std::string("in ") + name;
  const std::string fileName = std::string(entry->library) + ".dll";
  harness::CallResult result;
  {
    const Doing calling(fileName.c_str(), doing.c_str());
    result = harness::callExport(function, arguments, entry->returnsValue);
  }
  if (!result.supported) {
    report.line(std::string(name) + ": found; the checker cannot call its signature");
    return false;
  }
  if (result.stackDrift != 0) {
    // The stack pointer moved down when the callee left arguments behind, up when it took more.
    const int bytes = result.stackDrift < 0 ? -result.stackDrift : result.stackDrift;
    report.fault(
        std::string(name) +
        (result.stackDrift < 0
             ? " left " + std::to_string(bytes) + " bytes of its arguments on the stack"
             : " took " + std::to_string(bytes) + " bytes more than its arguments off the stack") +
        ": it is not the __stdcall export of the arguments the host guide lists");
    return false;
  }
  answer = result.value;
  return true;
}

void stackNote(Report& report, int faultsBefore) {
  if (report.faults() != faultsBefore) return;
#if defined(__i386__)
  report.line("every call left the stack pointer where it was (__stdcall, as declared)");
#else
  report.line("x64 has a single calling convention: no stack to check");
#endif
}

void checkLock(const harness::LoadedLibrary& library, Report& report) {
  int taken = 0;
  if (!callOnce(library, "LockEA", {}, taken, report)) return;
  // Given back at once, on the thread that took it, so the check never leaves the lock taken or
  // abandoned, whatever LockEA answered.
  int closed = 0;
  const bool unlocked = callOnce(library, "UnLockEA", {}, closed, report);
  if (taken == 1) {
    report.line("LockEA() = 1: the lock was free, and the check took it");
  } else if (taken == 0) {
    report.line(
        "LockEA() = 0: another program of this logon holds the lock (a running expert "
        "advisor, say), or its last holder ended without giving it back");
  } else {
    report.fault("LockEA() = " + std::to_string(taken) + ": it answers only 1 or 0");
  }
  if (!unlocked) return;
  if (closed != 0) {
    report.line("UnLockEA() = " + std::to_string(closed) + ": the lock's handle was closed" +
                (taken == 1 ? ", and the lock given back" : ""));
  } else if (taken == 1) {
    report.fault("UnLockEA() = 0 right after LockEA() took the lock");
  } else {
    report.line(
        "UnLockEA() = 0: no handle was open (the lock's name belongs to another kind of "
        "object)");
  }
}

void checkCorvanth(const std::string& folder, Report& report) {
  std::printf("Corvanth.dll\n");
  harness::LoadedLibrary library;
  if (!loadDll(library, joinPath(folder, "Corvanth.dll"), report)) return;
  findExports(library, "Corvanth", report);
  const int faultsBefore = report.faults();
  for (const SampleCall& sample : signalSamples()) {
    int answer = 0;
    if (!callOnce(library, sample.name, sample.arguments, answer, report)) continue;
    const std::string call =
        std::string(sample.name) + sample.shown + " = " + std::to_string(answer);
    if (answer == sample.expected) {
      report.line(call + ", as expected");
    } else {
      report.fault(call + ", where " + std::to_string(sample.expected) + " is right");
    }
  }
  checkLock(library, report);
  stackNote(report, faultsBefore);
}

// Waits until the DLL is gone from the process after its unload: a DLL that showed a message
// holds itself loaded until the box's thread ends, which it does once the recorder returns.
bool waitUntilUnloaded(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + boxThreadLimit;
  while (harness::moduleResident(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The message Initialize showed, if any; a faulty box is a fault of the report.
void reportInitialize(const std::vector<std::string>& shown, double seconds, std::string& message,
                      Report& report) {
  char took[64];
  std::snprintf(took, sizeof took, "Initialize() returned after %.1f s", seconds);
  if (shown.empty()) {
    report.line(std::string(took) + "; no message was shown: the library read the calendar");
    return;
  }
  message = shown.front();
  const std::string faulty = "faulty box: ";
  if (message.rfind(faulty, 0) == 0) {
    report.fault(std::string(took) + "; it showed \"" + message.substr(faulty.size()) +
                 "\" in a box with an owner, a caption or buttons: a box has none of them");
    return;
  }
  report.line(std::string(took) + "; the library showed the message \"" + message +
              "\": it could not read the calendar (the host guide's table of failure messages "
              "says why, and what to do)");
}

struct QuillonOutcome {
  bool calendarRead = false;  // false when Initialize showed a message
  bool nearEvent = false;     // IsNearEvent answered 1
  std::string moment;         // the moment IsNearEvent was asked about
};

// Says that the moment asked about is this machine's, which need not be the terminal's.
void clockNote(const std::string& moment, Report& report) {
  report.line("note: the moment " + moment +
              " is this machine's clock, not the terminal's: a terminal asks with its server's "
              "time, which may differ; give --moment \"YYYY.MM.DD HH:MM\" with the terminal's "
              "time to ask as it does");
}

QuillonOutcome checkQuillon(const std::string& folder, const checker::CheckOptions& options,
                            Report& report) {
  std::printf("Quillon.dll\n");
  harness::LoadedLibrary library;
  const std::string path = joinPath(folder, "Quillon.dll");
  if (!loadDll(library, path, report)) return {};
  findExports(library, "Quillon", report);
  const int faultsBefore = report.faults();
  int ignored = 0;
  const auto started = std::chrono::steady_clock::now();
  const bool initialized = callOnce(library, "Initialize", {}, ignored, report);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  const std::string moment = options.moment.empty() ? momentNow() : options.moment;
  int nearAnswer = 0;
  const bool asked = callOnce(
      library, "IsNearEvent",
      {text(moment.c_str()), text(options.currencies.c_str()), text(options.importance.c_str()),
       integer(options.minutesBefore), integer(options.minutesAfter)},
      nearAnswer, report);
  library.unload();
  if (!waitUntilUnloaded(path)) {
    report.fault("Quillon.dll stayed loaded a minute after its unload: something of it still runs");
  }
  std::string message;
  if (initialized) reportInitialize(harness::takeMessages(), took.count(), message, report);
  if (asked) {
    const std::string call = "IsNearEvent(\"" + moment + "\", \"" + options.currencies + "\", \"" +
                             options.importance + "\", " + std::to_string(options.minutesBefore) +
                             ", " + std::to_string(options.minutesAfter) +
                             ") = " + std::to_string(nearAnswer);
    if (nearAnswer == 1) {
      report.line(call + ": an event of those currencies and importance lies within the window");
    } else if (nearAnswer == 0) {
      report.line(call + (message.empty() ? ": no event of those currencies and importance lies "
                                            "within the window"
                                          : ": there is no calendar to find an event in"));
    } else {
      report.fault(call + ": it answers only 1 or 0");
    }
    if (options.moment.empty()) clockNote(moment, report);
  }
  stackNote(report, faultsBefore);
  return {initialized && message.empty(), asked && nearAnswer == 1, moment};
}

// The calendar's path read again with the library's own code: what answers there, what the
// library keeps of it, and the event behind an IsNearEvent of 1.
void reportCalendar(const checker::CheckOptions& options, const QuillonOutcome& quillon,
                    Report& report) {
  std::printf("Calendar: http://%s/ffcal_week_this.xml, read again as Quillon.dll reads it\n",
              QUILLON_CALENDAR_HOST);
  const checker::CalendarReading reading = checker::readCalendar(u"" QUILLON_CALENDAR_HOST);
  for (const std::string& line : checker::describeReading(reading, QUILLON_CALENDAR_HOST)) {
    report.line(line);
  }
  if (!quillon.nearEvent || reading.failure || reading.memoryShort) return;
  report.line(
      checker::explainNearAnswer(reading, {quillon.moment, options.currencies, options.importance,
                                           options.minutesBefore, options.minutesAfter}));
}

}  // namespace

int main(int argc, char** argv) {
  const checker::ParsedOptions parsed =
      checker::parseCheckOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.problem.empty()) {
    std::fprintf(stderr, "quillon-check: %s\n%s", parsed.problem.c_str(), checker::usageText);
    return badArguments;
  }
  if (parsed.options.help) {
    std::printf("%s", checker::usageText);
    return allWell;
  }
  SetUnhandledExceptionFilter(reportCrash);
  const std::string folder = parsed.options.folder.empty() ? ownFolder() : parsed.options.folder;
  std::printf("quillon-check %s, %s: the DLLs in %s\n", QUILLON_CHECK_VERSION, ownArchitecture,
              folder.c_str());
  Report report;
  checkCorvanth(folder, report);
  const QuillonOutcome quillon = checkQuillon(folder, parsed.options, report);
  const bool calendarRead = quillon.calendarRead;
  reportCalendar(parsed.options, quillon, report);
  int status = allWell;
  if (report.faults() > 0) {
    std::printf(
        "Result: %d problem%s (PROBLEM above): a terminal could not use these DLLs as they"
        " are.\n",
        report.faults(), report.faults() == 1 ? "" : "s");
    status = dllFault;
  } else if (!calendarRead) {
    std::printf("Result: both DLLs load and answer, but Quillon could not read the calendar.\n");
    status = noCalendar;
  } else {
    std::printf("Result: both DLLs load and answer, and Quillon read the calendar.\n");
  }
  std::fflush(stdout);
  waitIfOwnConsole();
  return status;
}
