// The host harness: loads Corvanth or Quillon by file name and calls their
// exports as the trading terminal does. It reads one command per line on
// standard input (fields separated by tabs) and answers one line per command,
// so a test driver can run several harness processes side by side:
//
//   load NAME            -> ok | error: TEXT
//   unload               -> ok
//   call EXPORT ARGS...  -> the result | void | missing | stack-drift N
//   threads N EXPORT ARGS...  -> the N results of simultaneous calls, sorted
//   park N EXPORT ARGS...     -> the same, from N threads that then wait, alive, until
//                           "release" (which answers ok once they have ended)
//   hold-name | drop-name     -> ok | error   (the lock's name on another object)
//   selfcheck            -> the stack drift of a callee that leaves its arguments
//   handles              -> how many handles the process holds open
//   messages             -> N, then the N texts shown in message boxes since the last
//                           time, tab-separated | n/a (not recorded on this platform)
//   boxes block|return   -> ok | n/a   (recorded boxes stay open, as nobody clicks them, or
//                           return at once: the default; "return" also closes those open)
//   resident NAME        -> yes | no   (whether a module of that file name is still loaded)
//   timed-call EXPORT ARGS...  -> the result and the call's duration in microseconds
//   memory               -> the most memory resident at once so far, in bytes
//   timezone TZ          -> ok | n/a   (the local time zone from now on)
//   starved-call MIB EXPORT ARGS...  -> the result of one call made on a new thread while
//                           the process's address space is taken but for about MIB MiB,
//                           given back before answering | n/a
//   quit
//
// Integer arguments are decimal; reals are decimal, inf, -inf, nan or "empty"
// (the empty-slot marker); texts are taken as they stand, "<null>" passes null.
#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "include/corvanth.h"
#include "tools/host_harness/export_call.h"
#include "tools/host_harness/library_loader.h"

namespace {

using harness::Argument;

struct ExportShape {
  const char* name;
  const char* kinds;
  bool returnsValue;
};

// Every export of both libraries, from their export lists.
constexpr ExportShape exportShapes[] = {
#include "export_shapes.inc"
};

std::vector<std::string> splitFields(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, '\t')) fields.push_back(field);
  return fields;
}

const ExportShape* findShape(const std::string& name) {
  for (const ExportShape& shape : exportShapes) {
    if (name == shape.name) return &shape;
  }
  return nullptr;
}

Argument parseArgument(char kind, const std::string& text) {
  Argument argument;
  if (kind == 'i') {
    argument.integer = static_cast<std::int32_t>(std::strtol(text.c_str(), nullptr, 10));
  } else if (kind == 'd') {
    argument.kind = Argument::Kind::real;
    argument.real = text == "empty" ? CORVANTH_EMPTY_VALUE : std::strtod(text.c_str(), nullptr);
  } else {
    argument.kind = Argument::Kind::text;
    argument.text = text == "<null>" ? nullptr : text.c_str();
  }
  return argument;
}

// A prepared call: the texts stay alive in `fields` for as long as the call.
struct PreparedCall {
  std::vector<std::string> fields;
  std::vector<Argument> arguments;
  void* function = nullptr;
  bool returnsValue = true;
};

std::string prepare(const harness::LoadedLibrary& library, std::vector<std::string> fields,
                    PreparedCall& call) {
  if (fields.empty()) return "error: no export named";
  const ExportShape* shape = findShape(fields[0]);
  if (shape == nullptr) return "error: unknown export";
  const std::string kinds = shape->kinds;
  if (fields.size() != kinds.size() + 1) return "error: wrong argument count";
  call.fields = std::move(fields);
  call.function = library.symbol(shape->name);
  if (call.function == nullptr) return "missing";
  call.returnsValue = shape->returnsValue;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    call.arguments.push_back(parseArgument(kinds[i], call.fields[i + 1]));
  }
  return {};
}

std::string describe(const harness::CallResult& result, bool returnsValue) {
  if (!result.supported) return "error: unsupported signature";
  if (result.stackDrift != 0) return "stack-drift " + std::to_string(result.stackDrift);
  return returnsValue ? std::to_string(result.value) : "void";
}

std::string callOnce(const harness::LoadedLibrary& library, std::vector<std::string> fields) {
  PreparedCall call;
  if (std::string problem = prepare(library, std::move(fields), call); !problem.empty()) {
    return problem;
  }
  return describe(harness::callExport(call.function, call.arguments, call.returnsValue),
                  call.returnsValue);
}

std::string callTimed(const harness::LoadedLibrary& library, std::vector<std::string> fields) {
  PreparedCall call;
  if (std::string problem = prepare(library, std::move(fields), call); !problem.empty()) {
    return problem;
  }
  const auto started = std::chrono::steady_clock::now();
  const harness::CallResult result =
      harness::callExport(call.function, call.arguments, call.returnsValue);
  const auto took = std::chrono::steady_clock::now() - started;
  return describe(result, call.returnsValue) + " " +
         std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(took).count());
}

std::string callFromThreads(const harness::LoadedLibrary& library,
                            std::vector<std::string> fields) {
  const int count = std::atoi(fields[1].c_str());
  if (count < 1 || count > 64) return "error: thread count";
  fields.erase(fields.begin(), fields.begin() + 2);
  PreparedCall call;
  if (std::string problem = prepare(library, std::move(fields), call); !problem.empty()) {
    return problem;
  }
  std::vector<std::string> answers(static_cast<std::size_t>(count));
  std::barrier start(count);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      answers[i] = describe(harness::callExport(call.function, call.arguments, call.returnsValue),
                            call.returnsValue);
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::sort(answers.begin(), answers.end());
  std::string joined;
  for (const std::string& answer : answers) joined += (joined.empty() ? "" : " ") + answer;
  return joined;
}

// Threads that have made their call and wait, alive, for "release": a library may be unloaded
// under them, as a terminal unloads one while its other scripts' threads live on.
class ParkedThreads {
 public:
  std::string park(const harness::LoadedLibrary& library, std::vector<std::string> fields) {
    const int count = std::atoi(fields[1].c_str());
    if (count < 1 || count > 64 || !threads_.empty()) return "error: thread count";
    fields.erase(fields.begin(), fields.begin() + 2);
    call_ = PreparedCall{};
    if (std::string problem = prepare(library, std::move(fields), call_); !problem.empty()) {
      return problem;
    }
    answers_.assign(static_cast<std::size_t>(count), std::string());
    called_ = 0;
    released_ = false;
    // Everything the threads touch is a member, alive until "release" has joined them.
    for (std::size_t i = 0; i < answers_.size(); ++i) {
      threads_.emplace_back([this, i] {
        answers_[i] =
            describe(harness::callExport(call_.function, call_.arguments, call_.returnsValue),
                     call_.returnsValue);
        ++called_;
        while (!released_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      });
    }
    while (called_.load() < answers_.size()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<std::string> sorted = answers_;
    std::sort(sorted.begin(), sorted.end());
    std::string joined;
    for (const std::string& answer : sorted) joined += (joined.empty() ? "" : " ") + answer;
    return joined;
  }

  std::string release() {
    released_ = true;
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    return "ok";
  }

 private:
  PreparedCall call_;
  std::vector<std::string> answers_;
  std::atomic<std::size_t> called_{0};
  std::atomic<bool> released_{false};
  std::vector<std::thread> threads_;
};

// The call runs on a thread made beforehand, so nothing the harness itself needs is allocated
// while the address space is taken.
std::string callStarved(const harness::LoadedLibrary& library, std::vector<std::string> fields) {
  const int leaveMiB = std::atoi(fields[1].c_str());
  if (leaveMiB < 0) return "error: MiB to leave";
  fields.erase(fields.begin(), fields.begin() + 2);
  PreparedCall call;
  if (std::string problem = prepare(library, std::move(fields), call); !problem.empty()) {
    return problem;
  }
  // The thread ends only once the address space is back: ending a thread may itself need
  // memory (under Wine it loads a library).
  std::atomic<bool> go{false};
  std::atomic<bool> called{false};
  std::atomic<bool> fed{false};
  harness::CallResult result;
  std::thread caller([&] {
    while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    result = harness::callExport(call.function, call.arguments, call.returnsValue);
    called = true;
    while (!fed.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  const bool starved = harness::starveAddressSpace(static_cast<unsigned>(leaveMiB));
  go = true;
  while (!called.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  harness::feedAddressSpace();
  fed = true;
  caller.join();
  if (!starved) return "n/a";
  return describe(result, call.returnsValue);
}

std::string joinMessages() {
  if (!harness::messagesSupported()) return "n/a";
  const std::vector<std::string> texts = harness::takeMessages();
  std::string joined = std::to_string(texts.size());
  for (const std::string& text : texts) joined += "\t" + text;
  return joined;
}

// A callee that leaves its argument on the stack, to show the check works.
#if defined(__i386__)
extern "C" __attribute__((cdecl)) int leavesItsArgument(int value) { return value; }
#endif

std::string selfCheck() {
#if defined(__i386__)
  Argument argument;
  argument.integer = 7;
  const harness::CallResult result =
      harness::callExport(reinterpret_cast<void*>(&leavesItsArgument), {argument}, true);
  return std::to_string(result.stackDrift);
#else
  return "n/a";
#endif
}

}  // namespace

int main() {
  harness::LoadedLibrary library;
  ParkedThreads parked;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> fields = splitFields(line);
    if (fields.empty()) continue;
    const std::string command = fields[0];
    std::string answer;
    if (command == "quit") {
      break;
    } else if (command == "load" && fields.size() == 2) {
      const std::string error = library.load(fields[1]);
      answer = error.empty() ? "ok" : "error: " + error;
    } else if (command == "unload") {
      library.unload();
      answer = "ok";
    } else if (command == "call") {
      fields.erase(fields.begin());
      answer = callOnce(library, std::move(fields));
    } else if (command == "timed-call") {
      fields.erase(fields.begin());
      answer = callTimed(library, std::move(fields));
    } else if (command == "boxes" && fields.size() == 2 &&
               (fields[1] == "block" || fields[1] == "return")) {
      answer = harness::blockMessageBoxes(fields[1] == "block") ? "ok" : "n/a";
    } else if (command == "resident" && fields.size() == 2) {
      answer = harness::moduleResident(fields[1]) ? "yes" : "no";
    } else if (command == "threads" && fields.size() >= 3) {
      answer = callFromThreads(library, std::move(fields));
    } else if (command == "park" && fields.size() >= 3) {
      answer = parked.park(library, std::move(fields));
    } else if (command == "release") {
      answer = parked.release();
    } else if (command == "hold-name") {
      answer = harness::holdLockNameWithOtherObject() ? "ok" : "error";
    } else if (command == "drop-name") {
      harness::dropLockNameObject();
      answer = "ok";
    } else if (command == "handles") {
      answer = std::to_string(harness::openHandleCount());
    } else if (command == "selfcheck") {
      answer = selfCheck();
    } else if (command == "messages") {
      answer = joinMessages();
    } else if (command == "memory") {
      answer = std::to_string(harness::peakMemoryBytes());
    } else if (command == "timezone" && fields.size() == 2) {
      answer = harness::setLocalTimeZone(fields[1]) ? "ok" : "n/a";
    } else if (command == "starved-call" && fields.size() >= 3) {
      answer = callStarved(library, std::move(fields));
    } else {
      answer = "error: unknown command";
    }
    std::cout << answer << std::endl;
  }
  parked.release();
  return 0;
}
