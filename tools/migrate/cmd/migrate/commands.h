// The program's entry logic: flags, the one command, its report and the exit status.
// This is the only layer that turns failures into messages and statuses.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "cmd/migrate/command_table.h"
#include "migrate/dialects.h"
#include "migrate/session.h"

namespace cli {

// Opens the session; the default is migrate::Migrate over the program's dialects. A session
// that cannot be opened ends the run with its failure on standard error and status 2 (1 when a
// signal stopped it).
using SessionOpener = std::function<kovrin::Result<migrate::Session>(
    const std::string& driver, const std::string& dsn, const kovrin::Stop& stop, kovrin::Observer& observer,
    migrate::Opening opening)>;

// migrate::Migrate over `dialects` (which must outlive the opener) as a SessionOpener.
SessionOpener sessionOpener(const migrate::Dialects& dialects);

// What the program's entry knows about its process.
struct RunOptions {
  // Standard error is a terminal: steps and long waits are shown as they happen.
  bool showProgress = false;
  // Called with the index (in `args`) of each argument that carries a connection
  // string, once the flags are parsed: the entry blanks its password in the process's
  // own argument memory.
  std::function<void(size_t index)> hideArgument;
  // The operator's stop (the program's signal handlers request it); none: a run that is never stopped.
  const kovrin::Stop* stop = nullptr;
};

// Runs the program on the arguments after its name and returns the exit status. `dialects`
// gives the -driver words, their default and the flags' help; `open` opens the session.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const migrate::Dialects& dialects,
        const SessionOpener& open, const RunOptions& options = {});

std::string usageText(const migrate::Dialects& dialects);

// What `help <command>` and `<command> -h` print: the command's usage line, what it does, and
// the flags of its own.
std::string commandUsage(const Command& command, const migrate::Dialects& dialects);

// What -version prints: the program's version and the newest version of the embedded set.
std::string versionLine();

}  // namespace cli
