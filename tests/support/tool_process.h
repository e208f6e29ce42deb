// The tool under test as a running process that a test can end at a moment of its choosing
// (runTool in test_db.h waits for the end instead).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/test_db.h"

namespace kovrin::testing {

class ToolProcess {
 public:
  explicit ToolProcess(const std::vector<std::string>& args);  // starts the binary
  ~ToolProcess();                                              // kills it if still running
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  pid_t pid() const { return pid_; }
  void kill(int signal);
  // Waits for the end (killing it after timeoutSeconds) and returns status and output.
  ToolRun wait(int timeoutSeconds = 120);

 private:
  pid_t pid_ = -1;
  std::string outPath_, errPath_;
  bool reaped_ = false;
};

}  // namespace kovrin::testing
