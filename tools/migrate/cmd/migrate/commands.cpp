#include "cmd/migrate/commands.h"

#include <algorithm>

#include "cmd/migrate/flags.h"
#include "cmd/migrate/logger.h"
#include "cmd/migrate/progress.h"
#include "cmd/migrate/quote.h"

namespace cli {
namespace {

// The -driver words ("postgres | mysql"), or the schemes that complete a connection string
// alike, joined by `separator`.
std::string dialectList(const migrate::Dialects& dialects, bool schemes, const std::string& separator) {
  std::string list;
  for (const migrate::RegisteredDialect& dialect : dialects.all()) {
    if (!list.empty()) list += separator;
    list +=
        schemes ? std::string(dialect.description->schemes.front()) + "://" : std::string(dialect.description->word);
  }
  return list;
}

// The session could not be opened: its failure as it is, and a signal that cut the opening short.
int openingFailed(std::ostream& err, const kovrin::Error& failure, const kovrin::Stop& stop) {
  err << failure.text() << "\n";
  const bool stopped = stop.requested();
  if (stopped) err << "stopped by " << stop.signalName() << " while opening the session: nothing left dirty\n";
  err << std::flush;
  return stopped ? kFailed : kUsage;
}

FlagSet defineFlags(const migrate::Dialects& dialects, std::string& driver, std::string& dsn, bool& verbose,
                    bool& showVersion) {
  FlagSet flags;
  flags.defineString("driver", &driver, std::string(dialects.byDefault().word),
                     "Database driver: " + dialectList(dialects, false, " | "));
  flags.defineString(
      "dsn", &dsn, "",
      "Database DSN. URL scheme (" + dialectList(dialects, true, " | ") + ") is auto-prepended if absent.");
  flags.defineSwitch("v", &verbose, "Verbose logging");
  flags.defineSwitch("version", &showVersion, "Print the program version and the newest schema version, then exit");
  return flags;
}

int unknownCommand(std::ostream& err, const migrate::Dialects& dialects, const std::string& command) {
  err << "unknown command " << quoteArgument(command) << "\n\n" << usageText(dialects) << std::flush;
  return kUsage;
}

// A help word after the command word asks for the usage text, never for the command: `drop
// --help` must not drop anything.
bool asksForHelp(const std::vector<std::string>& words) {
  return words.size() > 1 && std::any_of(words.begin() + 1, words.end(), [](const std::string& word) {
           return word == "-h" || word == "-help" || word == "--help";
         });
}

// A word after a command that takes no argument cannot be right, and is refused before anything
// connects: `drop -n`, `drop extra` are mistakes, not something to ignore.
int refuseArgument(std::ostream& err, const migrate::Dialects& dialects, const std::vector<std::string>& words) {
  const Command* command = words.size() > 1 ? commandNamed(words[0]) : nullptr;
  if (!command || command->takesArgument) return kSuccess;
  err << command->name << " takes no argument, got " << quoteArgument(words[1]) << "\n\n"
      << usageText(dialects) << std::flush;
  return kUsage;
}

}  // namespace

SessionOpener sessionOpener(const migrate::Dialects& dialects) {
  return [&dialects](const std::string& driver, const std::string& dsn, const kovrin::Stop& stop,
                     kovrin::Observer& observer) { return migrate::Migrate(dialects, driver, dsn, stop, observer); };
}

std::string versionLine() {
  return "kovrin-migrate " KOVRIN_PROGRAM_VERSION ", schema version " +
         std::to_string(migrate::newestEmbeddedVersion()) + "\n";
}

std::string usageText(const migrate::Dialects& dialects) {
  std::string driver, dsn;
  bool verbose = false, showVersion = false;
  return "kovrin-migrate: standalone Kovrin schema migration tool\n"
         "\n"
         "Usage: kovrin-migrate -driver=<" +
         dialectList(dialects, false, "|") +
         "> -dsn=<dsn> <command> [args]\n"
         "\n"
         "Commands:\n" +
         commandLines() + "\n" + defineFlags(dialects, driver, dsn, verbose, showVersion).defaults();
}

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const migrate::Dialects& dialects,
        const SessionOpener& open, const RunOptions& options) {
  std::string driver, dsn;
  bool verbose = false, showVersion = false;
  FlagSet flags = defineFlags(dialects, driver, dsn, verbose, showVersion);
  switch (flags.parse(args)) {
    case FlagSet::Outcome::help:
      err << usageText(dialects) << std::flush;
      return kSuccess;
    case FlagSet::Outcome::failed:
      err << flags.failure() << "\n" << usageText(dialects) << std::flush;
      return kUsage;
    case FlagSet::Outcome::parsed:
      break;
  }
  if (showVersion) {
    Logger log(err);
    return writeReport(out, log, versionLine());
  }
  const std::vector<std::string>& words = flags.positional();
  if (asksForHelp(words)) {
    err << usageText(dialects) << std::flush;
    return kSuccess;
  }
  if (dsn.empty()) {
    err << usageText(dialects) << std::flush;
    return kUsage;
  }
  // From here on the connection string lives only in this process's copies; a -dsn
  // given twice shows neither password.
  if (options.hideArgument)
    for (size_t index : flags.valueIndexes("dsn")) options.hideArgument(index);
  if (int refused = refuseArgument(err, dialects, words)) return refused;
  Logger log(err);
  log.setMicroseconds(verbose);

  const std::string word = words.empty() ? "" : words[0];
  const std::string argument = words.size() > 1 ? words[1] : "";

  // Past a help word and an argument that cannot be right, the session opens before the command
  // word is looked at: every run connects first.
  RunObserver observer(log, options.showProgress);
  const kovrin::Stop neverStopped;
  const kovrin::Stop& stop = options.stop ? *options.stop : neverStopped;
  auto opened = open(driver, dsn, stop, observer);
  if (!opened.ok()) return openingFailed(err, opened.error, stop);
  const Command* command = commandNamed(word);
  if (!command) return unknownCommand(err, dialects, word);
  CommandRun commandRun(opened.value, out, log, observer);
  auto read = command->readArgument(argument);
  const int status = read.ok() ? command->run(commandRun, read.value) : commandRun.fatal(read.error.text());
  if (status != kSuccess && stop.requested()) commandRun.explainInterruption(stop);
  return status;
}

}  // namespace cli
