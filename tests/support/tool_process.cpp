#include "support/tool_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef KOVRIN_MIGRATE_DEFAULT_BIN
#define KOVRIN_MIGRATE_DEFAULT_BIN "kovrin-migrate"
#endif

namespace kovrin::testing {

namespace {

// Output goes to files, not pipes: a process that is held mid-run must never block on a full pipe.
std::string tempFile(const char* tag) {
  std::string path = std::string("/tmp/kovrin-tool-") + tag + "-XXXXXX";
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

ToolProcess::ToolProcess(const std::vector<std::string>& args)
    : outPath_(tempFile("out")), errPath_(tempFile("err")) {
  const char* envBin = std::getenv("KOVRIN_MIGRATE_BIN");
  std::string bin = envBin && *envBin ? envBin : KOVRIN_MIGRATE_DEFAULT_BIN;
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(outPath_.c_str(), O_WRONLY | O_TRUNC);
    int err = open(errPath_.c_str(), O_WRONLY | O_TRUNC);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    argv.push_back(bin.data());
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(bin.c_str(), argv.data());
    dprintf(2, "exec %s: %s\n", bin.c_str(), strerror(errno));
    _exit(127);
  }
}

ToolProcess::~ToolProcess() {
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  unlink(outPath_.c_str());
  unlink(errPath_.c_str());
}

void ToolProcess::kill(int signal) {
  if (!reaped_) ::kill(pid_, signal);
}

ToolRun ToolProcess::wait(int timeoutSeconds) {
  ToolRun run;
  if (!reaped_) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    for (;;) {
      pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) break;
      if (done < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
      if (std::chrono::steady_clock::now() > deadline) ::kill(pid_, SIGKILL);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    reaped_ = true;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  run.out = slurp(outPath_);
  run.err = slurp(errPath_);
  return run;
}

}  // namespace kovrin::testing
