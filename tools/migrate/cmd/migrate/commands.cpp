#include "cmd/migrate/commands.h"

#include <algorithm>
#include <optional>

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

struct FlagValues {
  std::string driver, dsn, format;
  bool verbose = false, showVersion = false, exitCode = false;
};

FlagSet defineFlags(const migrate::Dialects& dialects, FlagValues& values) {
  FlagSet flags;
  flags.defineString("driver", &values.driver, std::string(dialects.byDefault().word),
                     "Database driver: " + dialectList(dialects, false, " | "));
  flags.defineString(
      "dsn", &values.dsn, "",
      "Database DSN. URL scheme (" + dialectList(dialects, true, " | ") + ") is auto-prepended if absent.");
  flags.defineSwitch("v", &values.verbose, "Verbose logging");
  flags.defineSwitch("version", &values.showVersion,
                     "Print the program version and the newest schema version, then exit");
  flags.defineSwitch("exit-code", &values.exitCode,
                     "Exit status of status: 3 when versions are pending, 4 when the version row is dirty");
  flags.defineString("format", &values.format, "text", "Output of version, status and plan: text | json");
  return flags;
}

// "version, status and plan": the commands that take `flag`.
std::string takersOf(std::string_view flag) {
  std::vector<std::string_view> takers;
  for (const Command& command : commands())
    if (std::find(command.flags.begin(), command.flags.end(), flag) != command.flags.end())
      takers.push_back(command.name);
  std::string list;
  for (size_t i = 0; i < takers.size(); ++i)
    list += std::string(i == 0 ? "" : i + 1 == takers.size() ? " and " : ", ") + std::string(takers[i]);
  return list;
}

// A flag given to a command that does not read it would be ignored: -format=json with up leaves a
// script reading text it cannot parse. Refused before anything connects.
int refuseFlagsNotTaken(std::ostream& err, const migrate::Dialects& dialects, const Command& command,
                        const ReportOptions& report) {
  auto takes = [&](std::string_view flag) {
    return std::find(command.flags.begin(), command.flags.end(), flag) != command.flags.end();
  };
  std::string refusal;
  if (report.json && !takes("format"))
    refusal = "-format=json is taken by " + takersOf("format") + " only, not by " + std::string(command.name);
  else if (report.exitCode && !takes("exit-code"))
    refusal = "-exit-code is taken by " + takersOf("exit-code") + " only, not by " + std::string(command.name);
  if (refusal.empty()) return kSuccess;
  err << refusal << "\n\n" << commandUsage(command, dialects) << std::flush;
  return kUsage;
}

migrate::Opening openingFor(const Command* command) {
  if (command && command->needs == Needs::inspectingSession) return migrate::Opening::inspect;
  if (command && command->needs == Needs::plannedSession) return migrate::Opening::plan;
  return migrate::Opening::prepare;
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

// `help [command]`: the command's usage, or the program's; it opens nothing.
int help(std::ostream& err, const migrate::Dialects& dialects, const std::vector<std::string>& words) {
  if (words.size() < 2) {
    err << usageText(dialects) << std::flush;
    return kSuccess;
  }
  if (asksForHelp(words)) {  // help -h: the usage of help
    err << commandUsage(*commandNamed(words[0]), dialects) << std::flush;
    return kSuccess;
  }
  const Command* asked = words[1].empty() ? nullptr : commandNamed(words[1]);
  if (!asked) {
    err << "unknown command " << quoteArgument(words[1]) << "\n\n" << usageText(dialects) << std::flush;
    return kUsage;
  }
  err << commandUsage(*asked, dialects) << std::flush;
  return kSuccess;
}

// A word after a command that takes no argument cannot be right, and is refused before anything
// connects: `drop -n`, `drop extra` are mistakes, not something to ignore.
int refuseArgument(std::ostream& err, const migrate::Dialects& dialects, const std::vector<std::string>& words,
                   const FlagSet& flags) {
  const Command* command = words.size() > 1 ? commandNamed(words[0]) : nullptr;
  if (!command || command->takesArgument) return kSuccess;
  // "status -exit-code": a flag of the program, written where only arguments go.
  std::string name = words[1].substr(
      words[1].find_first_not_of('-') == std::string::npos ? words[1].size() : words[1].find_first_not_of('-'));
  name = name.substr(0, name.find('='));
  const bool misplacedFlag = words[1].size() > 1 && words[1][0] == '-' && flags.defines(name);
  err << command->name << " takes no argument, got " << quoteArgument(words[1])
      << (misplacedFlag ? "; flags go before the command word" : "") << "\n\n"
      << usageText(dialects) << std::flush;
  return kUsage;
}

}  // namespace

SessionOpener sessionOpener(const migrate::Dialects& dialects) {
  return [&dialects](const std::string& driver, const std::string& dsn, const kovrin::Stop& stop,
                     kovrin::Observer& observer, migrate::Opening opening) {
    return migrate::Migrate(dialects, driver, dsn, stop, observer, opening);
  };
}

std::string versionLine() {
  return "kovrin-migrate " KOVRIN_PROGRAM_VERSION ", schema version " +
         std::to_string(migrate::newestEmbeddedVersion()) + "\n";
}

std::string usageText(const migrate::Dialects& dialects) {
  FlagValues values;
  return "kovrin-migrate: standalone Kovrin schema migration tool\n"
         "\n"
         "Usage: kovrin-migrate -driver=<" +
         dialectList(dialects, false, "|") +
         "> -dsn=<dsn> <command> [args]\n"
         "\n"
         "Commands:\n" +
         commandLines() + "\n" + defineFlags(dialects, values).defaults();
}

std::string commandUsage(const Command& command, const migrate::Dialects& dialects) {
  FlagValues values;
  const FlagSet flags = defineFlags(dialects, values);
  std::string line = "Usage: kovrin-migrate ";
  if (command.needs != Needs::nothing) {
    line += "-driver=<" + dialectList(dialects, false, "|") + "> -dsn=<dsn> ";
    for (std::string_view flag : command.flags) line += "[" + flags.synopsis(flag) + "] ";
  }
  std::string usage = line + std::string(command.synopsis) + "\n\n" + std::string(command.help);
  if (!command.flags.empty()) usage += "\n" + flags.defaults(command.flags);
  return usage;
}

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const migrate::Dialects& dialects,
        const SessionOpener& open, const RunOptions& options) {
  FlagValues values;
  FlagSet flags = defineFlags(dialects, values);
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
  if (values.showVersion) {
    Logger log(err);
    return writeReport(out, log, versionLine());
  }
  const std::vector<std::string>& words = flags.positional();
  const std::string word = words.empty() ? "" : words[0];
  const std::span<const std::string> rest =
      words.empty() ? std::span<const std::string>() : std::span<const std::string>(words).subspan(1);
  // Help opens nothing: neither `help` nor a help word after a command needs a connection string.
  const Command* command = commandNamed(word);
  if (command && command->needs == Needs::nothing) return help(err, dialects, words);
  if (asksForHelp(words)) {
    err << (command ? commandUsage(*command, dialects) : usageText(dialects)) << std::flush;
    return kSuccess;
  }
  if (values.format != "text" && values.format != "json") {
    err << "invalid value " << quoteArgument(values.format) << " for -format: text | json\n"
        << usageText(dialects) << std::flush;
    return kUsage;
  }
  if (values.dsn.empty()) {
    err << usageText(dialects) << std::flush;
    return kUsage;
  }
  // From here on the connection string lives only in this process's copies; a -dsn
  // given twice shows neither password.
  if (options.hideArgument)
    for (size_t index : flags.valueIndexes("dsn")) options.hideArgument(index);
  if (int refused = refuseArgument(err, dialects, words, flags)) return refused;
  const ReportOptions report{values.format == "json", values.exitCode};
  if (command)
    if (int refused = refuseFlagsNotTaken(err, dialects, *command, report)) return refused;
  // A command that changes nothing reads its argument before anything connects: a bad one is a
  // usage error. The others read it once the session is open, as they always have.
  std::optional<kovrin::Result<CommandArgument>> readEarly;
  if (command && command->needs != Needs::preparedSession) {
    readEarly = command->readArgument(rest);
    if (!readEarly->ok()) {
      err << command->name << ": " << readEarly->error.text() << "\n\n"
          << commandUsage(*command, dialects) << std::flush;
      return kUsage;
    }
  }
  Logger log(err);
  log.setMicroseconds(values.verbose);

  // Past a help word and an argument that cannot be right, the session opens before the command
  // word is looked at, except for the commands that change nothing, which open it so: every run
  // connects first.
  RunObserver observer(log, options.showProgress);
  const kovrin::Stop neverStopped;
  const kovrin::Stop& stop = options.stop ? *options.stop : neverStopped;
  auto opened = open(values.driver, values.dsn, stop, observer, openingFor(command));
  if (!opened.ok()) return openingFailed(err, opened.error, stop);
  if (!command) return unknownCommand(err, dialects, word);
  CommandRun commandRun(opened.value, out, log, observer, report);
  auto read = readEarly ? *readEarly : command->readArgument(rest);
  const int status = read.ok() ? command->run(commandRun, read.value) : commandRun.fatal(read.error.text());
  if (status != kSuccess && status != kPending && status != kDirty && stop.requested())
    commandRun.explainInterruption(stop);
  return status;
}

}  // namespace cli
