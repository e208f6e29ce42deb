#include "cmd/migrate/command_table.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "cmd/migrate/quote.h"
#include "engine/failure_kinds.h"
#include "engine/shared/text_codec.h"

namespace cli {

using kovrin::Error;
using kovrin::Result;

int writeReport(std::ostream& out, Logger& log, const std::string& report) {
  // A report that cannot be written is a failed command: a caller would read nothing.
  errno = 0;
  out << report << std::flush;
  if (out) return kSuccess;
  const int cause = errno;
  log.print(std::string("can't write the report to standard output") +
            (cause ? std::string(": ") + std::strerror(cause) : std::string()));
  return kFailed;
}

int CommandRun::emit(const std::string& report) { return writeReport(out_, log, report); }

int CommandRun::fatal(const std::string& message, const std::string& explanation) {
  log.print(message);
  if (!explanation.empty()) log.print(explanation);
  return kFailed;
}

int CommandRun::printVersion(const std::string& prefix, const std::string& noRow) {
  auto current = session.Migrate->currentVersion();
  if (current.error.is(kovrin::DirtyNoVersion)) return emit(prefix + "version=-1 dirty=true\n");
  if (current.error.is(kovrin::NoVersion)) return emit(noRow);
  if (!current.ok()) return fatal("version: " + current.error.text());
  return emit(prefix + "version=" + std::to_string(current.value.version) +
              " dirty=" + (current.value.dirty ? "true" : "false") + "\n");
}

void CommandRun::explainInterruption(const kovrin::Stop& stop) {
  std::string line = "stopped by " + stop.signalName();
  auto current = session.Migrate->currentVersion();
  if (current.error.is(kovrin::DirtyNoVersion))
    line += ": version -1 left dirty";
  else if (current.ok())
    line += current.value.dirty ? ": version " + std::to_string(current.value.version) + " left dirty"
                                : ": nothing left dirty (at version " + std::to_string(current.value.version) + ")";
  else if (current.error.is(kovrin::NoVersion))
    line += ": nothing left dirty (no version)";
  else if (current.error.is(kovrin::ConnectionLost))
    line += ": the connection is closed, so the version table was not read again (see above)";
  else
    line += ": the version state could not be read: " + current.error.text();
  log.print(line);
}

namespace {

// The report after up and down.
int reportVersion(CommandRun& run) {
  const std::string table = run.versionTable();
  return run.printVersion(table + ": ", "no " + table + " row (empty database)\n");
}

// After a failure whose text names a version the program does not carry: says so.
std::string unknownVersionLine(const CommandRun& run) {
  auto current = run.session.Migrate->currentVersion();
  std::string line = "the database's version";
  if (current.ok()) line += " " + std::to_string(current.value.version);
  line += " is not one this program knows";
  const std::vector<uint64_t>& versions = run.session.Versions;
  if (!versions.empty())
    line += " (it carries " + std::to_string(versions.size()) + " versions, " + std::to_string(versions.front()) +
            " to " + std::to_string(versions.back()) + ")";
  return line;
}

Result<CommandArgument> anyArgument(const std::string& text) { return CommandArgument{text}; }

Result<CommandArgument> stepCount(const std::string& text) {
  CommandArgument argument{text};
  if (!parseStep(text, argument.number))
    return Error::make("step must be a positive integer, got " + quoteArgument(text));
  return argument;
}

Result<CommandArgument> versionNumber(const std::string& text) {
  CommandArgument argument{text};
  std::string why;
  if (!parseInteger(text, argument.number, why))
    return Error::make("force: bad version " + quoteArgument(text) + ": " + why);
  return argument;
}

int up(CommandRun& run, const CommandArgument& argument) {
  if (!argument.text.empty())
    run.log.print("up applies every pending version; the count " + quoteArgument(argument.text) + " is ignored");
  Error failure = migrate::RunUp(run.session, run.observer);
  if (failure && !failure.is(migrate::NoChange))
    return run.fatal("up: " + failure.text(), failure.is(kovrin::UnknownVersion) ? unknownVersionLine(run) : "");
  return reportVersion(run);
}

int down(CommandRun& run, const CommandArgument& steps) {
  Error failure = run.session.Migrate->stepBy(-steps.number);
  if (!failure || failure.is(migrate::NoChange)) return reportVersion(run);
  std::string why;
  if (failure.is(kovrin::UnknownVersion))
    why = unknownVersionLine(run);
  else if (failure.is(kovrin::NoVersion))
    why = "there is no version to roll back: the database has no version";
  // A failed step's failure already says where the database is.
  return run.fatal("down: " + failure.text(), why);
}

int version(CommandRun& run, const CommandArgument&) {
  return run.printVersion("", "no " + run.versionTable() + " row (database is empty / not yet migrated)\n");
}

int force(CommandRun& run, const CommandArgument& version) {
  if (Error failure = run.session.Migrate->forceVersion(version.number))
    return run.fatal("force " + std::to_string(version.number) + ": " + failure.text());
  return run.emit("forced to version " + std::to_string(version.number) + "\n");
}

int drop(CommandRun& run, const CommandArgument&) {
  run.log.print("WARNING: dropping all database objects");
  if (Error failure = run.session.Migrate->dropAll()) return run.fatal("drop: " + failure.text());
  return run.emit("dropped\n");
}

const Command kCommands[] = {
    {"up", "up [N]", "Apply all (or N) pending migrations", anyArgument, up, true},
    {"down", "down [N]", "Roll back one (or N) migration", stepCount, down, true},
    {"version", "version", "Print current schema version", anyArgument, version, true},
    {"force", "force <version>", "Mark database at <version> without running migrations", versionNumber, force, true},
    {"drop", "drop", "Drop every object in the database (dangerous)", anyArgument, drop, false},
};

}  // namespace

std::span<const Command> commands() { return kCommands; }

const Command* commandNamed(std::string_view word) {
  if (word.empty()) return &commands().front();
  for (const Command& command : commands())
    if (command.name == word) return &command;
  return nullptr;
}

std::string commandLines() {
  constexpr size_t kSynopsisField = 18;
  std::string lines;
  for (const Command& command : commands()) {
    std::string synopsis(command.synopsis);
    if (synopsis.size() < kSynopsisField) synopsis.resize(kSynopsisField, ' ');
    lines += "  " + synopsis + std::string(command.summary) + "\n";
  }
  return lines;
}

bool parseInteger(const std::string& text, int64_t& value, std::string& why) {
  switch (kovrin::codec::readInt(text, value)) {
    case kovrin::codec::IntReading::ok:
      return true;
    case kovrin::codec::IntReading::invalidSyntax:
      why = "parsing " + quoteArgument(text) + ": invalid syntax";
      return false;
    case kovrin::codec::IntReading::outOfRange:
      break;
  }
  why = "parsing " + quoteArgument(text) + ": value out of range";
  return false;
}

bool parseStep(const std::string& text, int64_t& steps) {
  if (text.empty()) {
    steps = 1;
    return true;
  }
  std::string why;
  return parseInteger(text, steps, why) && steps >= 1;
}

}  // namespace cli
