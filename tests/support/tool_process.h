// The tool under test as a running process that a test can end at a moment of its choosing
// (runTool in test_db.h waits for the end instead). Its output goes to files, not pipes,
// so a process held mid-run never blocks on a full pipe.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/test_db.h"

namespace kovrin::testing {

class ToolProcess {
 public:
  explicit ToolProcess(const std::vector<std::string>& args);  // starts the binary
  // The same with extra environment entries ("NAME=value") for the binary.
  ToolProcess(const std::vector<std::string>& args, const std::vector<std::string>& environment);
  // kovrin-migrate -driver=<dialect> -dsn=<db.dsn(query)> <command...>
  ToolProcess(const ScratchDatabase& db, const std::vector<std::string>& command, const std::string& query = "");
  ~ToolProcess();  // kills it if still running
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  void kill(int signal);
  // Waits at most timeoutSeconds; a process still running then is killed and reported
  // with timedOut() set.
  ToolRun wait(int timeoutSeconds = 120);
  bool timedOut() const { return timedOut_; }
  // What the process has written to standard error so far.
  std::string errSoFar() const;

 private:
  void start(const std::vector<std::string>& args, const std::vector<std::string>& environment = {});
  void reap();
  pid_t pid_ = -1;
  bool reaped_ = false;
  bool timedOut_ = false;
  int status_ = 0;
  std::string outPath_, errPath_;
};

}  // namespace kovrin::testing
