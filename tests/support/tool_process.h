// The tool under test as a process: runTool runs it to its end, ToolProcess keeps it running
// for a test to end at a moment of its choosing. Its output goes to files, not pipes, so a
// process held mid-run never blocks on a full pipe.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kovrin::testing {

class ScratchDatabase;

struct ToolRun {
  int status = -1;  // exit status; 128+signal when killed
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs the binary with these arguments (no standard input) to its end; kills it after
// timeoutSeconds.
ToolRun runTool(const std::vector<std::string>& args, int timeoutSeconds = 180);

// A standard stream the process gets as a pipe whose reading end is already closed, as when
// the reader (`head -c0`, say) has gone: every write to it fails with EPIPE, or raises SIGPIPE.
enum class ClosedPipe { none, standardOutput, standardError };

class ToolProcess {
 public:
  explicit ToolProcess(const std::vector<std::string>& args);  // starts the binary
  // The same with extra environment entries ("NAME=value") for the binary.
  ToolProcess(const std::vector<std::string>& args, const std::vector<std::string>& environment);
  // kovrin-migrate -driver=<dialect> -dsn=<db.dsn(query)> <command...>
  ToolProcess(const ScratchDatabase& db, const std::vector<std::string>& command, const std::string& query = "");
  // The same with one standard stream a closed pipe; what it would have carried reads as empty.
  ToolProcess(const ScratchDatabase& db, const std::vector<std::string>& command, ClosedPipe closed);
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
  void start(const std::vector<std::string>& args, const std::vector<std::string>& environment = {},
             ClosedPipe closed = ClosedPipe::none);
  void reap();
  pid_t pid_ = -1;
  bool reaped_ = false;
  bool timedOut_ = false;
  int status_ = 0;
  std::string outPath_, errPath_;
};

}  // namespace kovrin::testing
