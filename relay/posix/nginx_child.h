#pragma once
// nginx as a child of the relay: started with fork and exec, SIGTERM its parent-death signal
// (so it ends when the relay does, however the relay ends), its standard error a pipe the relay
// reads its error log from. The write end of that pipe does not block: when the relay reads too
// slowly, nginx loses lines, never time serving.
//
// The parent-death signal comes when the thread that started the child ends, so the relay
// starts nginx from its main thread.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace quillon::relay {

class NginxChild {
 public:
  // Starts command[0] with the arguments after it; Failure when it cannot be started.
  explicit NginxChild(const std::vector<std::string>& command);
  NginxChild(const NginxChild&) = delete;
  NginxChild& operator=(const NginxChild&) = delete;
  // Kills a child still running and collects it.
  ~NginxChild();

  pid_t pid() const { return pid_; }
  // Whether it still runs; once it ended (and was collected here), false for good.
  bool running();
  // Its exit status, once it ended by exiting; -1 otherwise.
  int exitStatus() const { return exitStatus_; }

  // The whole lines it wrote so far, at most `most` (the rest are read and left out, counted in
  // `leftOut`); with `toEnd`, also a last line without its line break.
  std::vector<std::string> lines(std::size_t most, std::size_t& leftOut, bool toEnd = false);

  // Waits until it ends, for at most `limit`; whether it did.
  bool waitForEnd(std::chrono::milliseconds limit);
  // SIGTERM, then SIGKILL after `grace`; collected either way.
  void terminate(std::chrono::milliseconds grace);

 private:
  void collect(int options);

  pid_t pid_ = -1;
  int errors_ = -1;  // the read end of its standard error
  bool ended_ = false;
  int exitStatus_ = -1;
  std::string partial_;
};

}  // namespace quillon::relay
