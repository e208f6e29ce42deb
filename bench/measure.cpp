// Runs one command and appends "<wall ms> <peak RSS KiB> <exit status>" to a file:
//   kovrin_bench_measure <result file> <program> [args...]
// The command keeps this program's standard input and output. Timing runs from just
// before the fork to the moment the child is reaped; peak RSS is the child's own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <result file> <program> [args...]\n", argv[0]);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return std::perror("fork"), 2;
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    std::fprintf(stderr, "exec %s: %s\n", argv[2], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0)
    if (errno != EINTR) return std::perror("wait4"), 2;
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  FILE* out = std::fopen(argv[1], "a");
  if (!out) return std::perror(argv[1]), 2;
  std::fprintf(out, "%.3f %ld %d\n", ms, usage.ru_maxrss, code);
  std::fclose(out);
  return 0;
}
