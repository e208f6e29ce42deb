/*
 * Runs the tool as a child process and collects its exit status and output. The child writes to
 * two temporary files instead of pipes, so it cannot block on a full pipe while nobody reads.
 * Starting forks and executes; waiting polls until exit or deadline, kills a late child, and then
 * reads the files. These steps share the pid and a reaped flag: once the child is reaped its pid
 * may belong to another process, so signals are sent only before that.
 */
#include "support/tool_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/test_db.h"

#ifndef KOVRIN_MIGRATE_DEFAULT_BIN
#define KOVRIN_MIGRATE_DEFAULT_BIN "kovrin-migrate"
#endif

namespace kovrin::testing {

namespace {

std::string tempFile(const char* tag) {
  std::string path = std::string("/tmp/kovrin-tool-") + tag + "-XXXXXX";
  // mkstemp fills in the X characters in place and creates the file, which is why the child can
  // open it without O_CREAT.
  int fd = mkstemp(path.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  close(fd);
  return path;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

ToolRun runTool(const std::vector<std::string>& args, int timeoutSeconds) {
  return ToolProcess(args).wait(timeoutSeconds);
}

ToolProcess::ToolProcess(const std::vector<std::string>& args) { start(args); }

ToolProcess::ToolProcess(const std::vector<std::string>& args, const std::vector<std::string>& environment) {
  start(args, environment);
}

namespace {

std::vector<std::string> argsOn(const ScratchDatabase& db, const std::vector<std::string>& command,
                                const std::string& query) {
  std::vector<std::string> args = {std::string("-driver=") + dialectName(db.dialect()), "-dsn=" + db.dsn(query)};
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

}  // namespace

ToolProcess::ToolProcess(const ScratchDatabase& db, const std::vector<std::string>& command, const std::string& query) {
  start(argsOn(db, command, query));
}

ToolProcess::ToolProcess(const ScratchDatabase& db, const std::vector<std::string>& command, ClosedPipe closed) {
  start(argsOn(db, command, ""), {}, closed);
}

void ToolProcess::start(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                        ClosedPipe closed) {
  outPath_ = tempFile("out");
  errPath_ = tempFile("err");
  const char* envBin = std::getenv("KOVRIN_MIGRATE_BIN");
  // An empty variable counts as unset.
  const std::string bin = envBin && *envBin ? envBin : KOVRIN_MIGRATE_DEFAULT_BIN;
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(outPath_.c_str(), O_WRONLY | O_TRUNC);
    int err = open(errPath_.c_str(), O_WRONLY | O_TRUNC);
    // _exit skips the exit handlers and stream buffers copied from the test process, which would
    // otherwise run or be flushed twice.
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // As a shell starts a program: this test process may ignore SIGPIPE, and exec keeps that.
    signal(SIGPIPE, SIG_DFL);
    // With the read end closed before the tool starts, the pipe has no reader, and writing to that
    // stream raises SIGPIPE. This replaces the file set up above, so that stream's captured text
    // stays empty.
    if (closed != ClosedPipe::none) {
      int ends[2];
      if (pipe(ends) != 0) _exit(127);
      close(ends[0]);
      dup2(ends[1], closed == ClosedPipe::standardOutput ? 1 : 2);
      close(ends[1]);
    }
    // putenv stores the pointer, not a copy; the strings live in the child's memory until exec
    // replaces it.
    for (const auto& entry : environment) putenv(const_cast<char*>(entry.c_str()));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(bin.c_str()));
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(bin.c_str(), argv.data());
    // Reached only when execv fails; the message lands in the captured error text.
    dprintf(2, "exec %s: %s\n", bin.c_str(), strerror(errno));
    _exit(127);
  }
}

void ToolProcess::reap() {
  // A signal handled by the test process can interrupt the wait, which is then simply repeated.
  while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

ToolProcess::~ToolProcess() {
  // A child still running is killed and reaped, so no process or zombie outlives the object.
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    reap();
  }
  unlink(outPath_.c_str());
  unlink(errPath_.c_str());
}

bool ToolProcess::running() {
  if (reaped_) return false;
  // With WNOHANG the call returns 0 while the child runs. Its pid comes back only once, so the
  // flag must record it.
  if (waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

void ToolProcess::kill(int signal) {
  if (!reaped_) ::kill(pid_, signal);
}

std::string ToolProcess::errSoFar() const { return slurp(errPath_); }

ToolRun ToolProcess::wait(int timeoutSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  // Short polls first: most runs end within milliseconds.
  auto pause = std::chrono::milliseconds(1);
  while (running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(pause);
    // The pauses go 1, 2, 4, 8, 16 and then stay at 20 ms.
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  if (!reaped_) {
    timedOut_ = true;
    ::kill(pid_, SIGKILL);
    reap();
  }
  ToolRun run;
  // A death by signal is reported the way shells do: SIGKILL, signal 9, gives 137.
  if (WIFEXITED(status_))
    run.status = WEXITSTATUS(status_);
  else if (WIFSIGNALED(status_))
    run.status = 128 + WTERMSIG(status_);
  run.out = slurp(outPath_);
  run.err = slurp(errPath_);
  return run;
}

}  // namespace kovrin::testing
