#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>

#include "cmd/migrate/argument_secret.h"
#include "cmd/migrate/commands.h"
#include "cmd/migrate/logger.h"
#include "cmd/migrate/program_dialects.h"
#include "cmd/migrate/signals.h"
#include "engine/shared/redact.h"

int main(int argc, char** argv) {
  // A closed pipe is a failed write, not the end of the process: a report that cannot be written
  // fails with its message, a log line that cannot be written is lost (libpq does not ignore it).
  std::signal(SIGPIPE, SIG_IGN);
  static kovrin::Stop stop;
  cli::stopOnSignals(stop);
  std::ios::sync_with_stdio(true);
  int status = 1;
  try {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    cli::RunOptions options;
    options.showProgress = isatty(STDERR_FILENO) == 1;
    options.hideArgument = [&](size_t index) { cli::blankPassword(argv[index + 1]); };
    options.stop = &stop;
    const migrate::Dialects& dialects = cli::programDialects();
    status = cli::run(args, std::cout, std::cerr, dialects, cli::sessionOpener(dialects), options);
  } catch (const std::exception& failure) {
    cli::Logger(std::cerr).print(std::string("unexpected failure: ") + kovrin::redactSecrets(failure.what()));
    status = 1;
  } catch (...) {
    cli::Logger(std::cerr).print("unexpected failure");
    status = 1;
  }
  std::cout.flush();
  if (!std::cout && status == 0) status = 1;
  std::cerr.flush();
  // The session is never closed: the end of the process closes the connection and
  // releases a lock still held.
  std::_Exit(status);
}
