/*
 * Holds the table of the program's commands and the functions that carry them out. A word is
 * looked up in the table, the entry's reader turns the remaining words into a CommandArgument, and
 * the entry's function runs with it on a CommandRun, which gives it the session, the options, the
 * report stream and the log. Results go to the report stream and failures to the log, and each
 * function returns the exit status. The plan command runs another entry of the same table on a
 * second CommandRun whose output it keeps.
 */
#include "cmd/migrate/command_table.h"

#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

#include "cmd/migrate/json.h"
#include "cmd/migrate/plan_report.h"
#include "cmd/migrate/progress.h"
#include "cmd/migrate/quote.h"
#include "cmd/migrate/status_report.h"
#include "engine/failure_kinds.h"
#include "engine/shared/text_codec.h"
#include "engine/version_listing.h"

namespace cli {

using kovrin::Error;
using kovrin::Result;

// Returns the exit status of the write, so a command can end with it directly. The errno is
// cleared first because a stream failure need not set it, and an old value would name a wrong
// cause.
int writeReport(std::ostream& out, Logger& log, const std::string& report) {
  // A report that cannot be written is a failed command: a caller would read nothing.
  errno = 0;
  // The flush brings a write error out here; left in the buffer, it would show after success had
  // been returned.
  out << report << std::flush;
  if (out) return kSuccess;
  // Copied at once, since the string building and logging below may change errno.
  const int cause = errno;
  log.print(std::string("can't write the report to standard output") +
            (cause ? std::string(": ") + std::strerror(cause) : std::string()));
  return kFailed;
}

int CommandRun::emit(const std::string& report) { return writeReport(out_, log, report); }

// Besides logging, it keeps the text in failure_, where plan reads it after running a command on
// an inner CommandRun.
int CommandRun::fatal(const std::string& message, const std::string& explanation) {
  log.print(message);
  if (!explanation.empty()) log.print(explanation);
  failure_ = explanation.empty() ? message : message + "\n" + explanation;
  return kFailed;
}

// Puts the command's name before the failure and adds the engine's advice when there is some. The
// advice is logged after fatal has stored its text, so it is not part of failure_.
int CommandRun::failed(const std::string& command, const Error& failure, const std::string& explanation) {
  fatal(command + ": " + failure.text(), explanation);
  if (const std::string advice = session.Migrate->adviceFor(failure); !advice.empty()) log.print(advice);
  return kFailed;
}

// Two of the errors are states to report and end in success: a dirty row without a version prints
// as version=-1, and a missing version prints the caller's noRow text. They must be tested before
// ok(), which would treat them as failures.
int CommandRun::printVersion(const std::string& prefix, const std::string& noRow) {
  auto current = session.Migrate->currentVersion();
  if (current.error.is(kovrin::DirtyNoVersion)) return emit(prefix + "version=-1 dirty=true\n");
  if (current.error.is(kovrin::NoVersion)) return emit(noRow);
  if (!current.ok()) return failed("version", current.error);
  return emit(prefix + "version=" + std::to_string(current.value.version) +
              " dirty=" + (current.value.dirty ? "true" : "false") + "\n");
}

// Reads the version again after a stop, to tell the operator whether a step was left half done. A
// failure of this read becomes part of the line and does not change the exit status.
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
  // This is a second read, made after the command has failed, so it may fail as well; the sentence
  // then goes without the number.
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

// The list ends with its newest version. An empty list gives 0, which the reports then show.
uint64_t newestEmbedded(const CommandRun& run) {
  return run.session.Versions.empty() ? 0 : run.session.Versions.back();
}

std::string firstWord(std::span<const std::string> words) { return words.empty() ? "" : words[0]; }

// Accepts whatever follows the command and keeps the first word, leaving it to the command to use
// or ignore it; further words are dropped.
Result<CommandArgument> anyArgument(std::span<const std::string> words) { return CommandArgument{firstWord(words)}; }

// No word at all means one step, as parseStep reads an empty text as 1.
Result<CommandArgument> stepCount(std::span<const std::string> words) {
  CommandArgument argument{firstWord(words)};
  if (!parseStep(argument.text, argument.number))
    return Error::make("step must be a positive integer, got " + quoteArgument(argument.text));
  return argument;
}

// Negative numbers pass, because -1 is a valid target that empties the version table. An empty
// text is handed to the parser here, with no default as for steps.
Result<CommandArgument> versionNumber(std::span<const std::string> words) {
  CommandArgument argument{firstWord(words)};
  std::string why;
  if (!parseInteger(argument.text, argument.number, why))
    return Error::make("force: bad version " + quoteArgument(argument.text) + ": " + why);
  return argument;
}

// The commands a plan can be made of: those that change the database through the engine's
// protocol (a drop's statements depend on the tables the server lists, one by one).
constexpr std::string_view kPlannable[] = {"up", "down", "force"};

// Reads the planned command's name, then lets that command's own reader take the rest. For "plan
// down 2" the words are "down" and "2": the reader of down gets "2" and returns the number 2, and
// planned points to down. As plan is not in kPlannable, a plan can't contain another.
Result<CommandArgument> plannedCommand(std::span<const std::string> words) {
  const std::string word = words.empty() ? "up" : words[0];
  const Command* planned = nullptr;
  for (std::string_view name : kPlannable)
    if (name == word) planned = commandNamed(word);
  if (!planned)
    return Error::make((commandNamed(word) ? word + " cannot be planned" : "unknown command " + quoteArgument(word)) +
                       ": plan takes up, down [N] or force <version>");
  // An empty span is passed on as it is, since subspan(1) on it would be out of range.
  auto argument = planned->readArgument(words.empty() ? words : words.subspan(1));
  if (!argument.ok()) return argument.error;
  argument.value.planned = planned;
  return argument;
}

int up(CommandRun& run, const CommandArgument& argument) {
  if (!argument.text.empty())
    run.log.print("up applies every pending version; the count " + quoteArgument(argument.text) + " is ignored");
  // NoChange comes back as an Error but means that nothing was pending, so the command goes on to
  // report the version and succeeds.
  Error failure = migrate::RunUp(run.session, run.observer);
  if (failure && !failure.is(migrate::NoChange))
    return run.failed("up", failure, failure.is(kovrin::UnknownVersion) ? unknownVersionLine(run) : "");
  return reportVersion(run);
}

int down(CommandRun& run, const CommandArgument& steps) {
  // A negative count makes stepBy go down. The reader has made sure that the number is at least 1,
  // so negating it can neither turn it upward nor overflow.
  Error failure = run.session.Migrate->stepBy(-steps.number);
  if (!failure || failure.is(migrate::NoChange)) return reportVersion(run);
  std::string why;
  if (failure.is(kovrin::UnknownVersion))
    why = unknownVersionLine(run);
  else if (failure.is(kovrin::NoVersion))
    why = "there is no version to roll back: the database has no version";
  // A failed step's failure already says where the database is.
  return run.failed("down", failure, why);
}

int version(CommandRun& run, const CommandArgument&) {
  if (!run.options.json)
    return run.printVersion("", "no " + run.versionTable() + " row (database is empty / not yet migrated)\n");
  // The row as it is: a failed step below the first version shows as no version, dirty.
  auto row = run.session.Migrate->versionRow();
  if (!row.ok()) return run.fatal("version: " + row.error.text());
  Json document = Json::object();
  document.set("version", row.value.version < 0 ? Json(nullptr) : Json(row.value.version));
  document.set("dirty", row.value.dirty);
  document.set("newest_embedded", newestEmbedded(run));
  return run.emit(document.dump());
}

int force(CommandRun& run, const CommandArgument& version) {
  if (Error failure = run.session.Migrate->forceVersion(version.number))
    return run.failed("force " + std::to_string(version.number), failure);
  return run.emit("forced to version " + std::to_string(version.number) + "\n");
}

int drop(CommandRun& run, const CommandArgument&) {
  run.log.print("WARNING: dropping all database objects");
  if (Error failure = run.session.Migrate->dropAll()) return run.failed("drop", failure);
  return run.emit("dropped\n");
}

int status(CommandRun& run, const CommandArgument&) {
  auto seen = run.session.Migrate->inspect();
  if (!seen.ok()) return run.fatal("status: " + seen.error.text());
  const DatabaseState state{seen.value, kovrin::listVersions(run.session.Migrate->index(), seen.value.row),
                            newestEmbedded(run)};
  const int wrote = run.emit(run.options.json ? statusJson(state).dump() : statusText(state));
  // The gate's status is returned only when it was asked for and the report was written; a failed
  // write keeps its own status, so a caller can't take it for an answer about the versions.
  if (wrote != kSuccess || !run.options.exitCode) return wrote;
  return gateStatus(state);
}

// A logger that keeps the lines of a planned run instead of writing them.
class KeptLines : public Logger {
 public:
  KeptLines() : Logger(nowhere_) {}
  // Overriding print is what keeps the lines: the planned command logs through the same interface
  // and needs to know nothing of the plan.
  void print(const std::string& message) override { lines.push_back(message); }
  std::vector<std::string> lines;

 private:
  // A stream without a buffer, there to satisfy the base class; print above does not write to it.
  std::ostream nowhere_{nullptr};
};

// The planned command runs as itself, on the session whose driver records instead of sending;
// what it would print and log is kept for the plan.
int plan(CommandRun& run, const CommandArgument& argument) {
  const Command& planned = *argument.planned;
  std::ostringstream report;
  KeptLines logged;
  // The false says that there is no terminal, which keeps the progress lines of the steps out of
  // the plan.
  RunObserver notices(logged, false);
  // The inner run shares the session but has its own report, log and observer. It is not given
  // this run's options, so -format=json shapes the plan and not the text kept inside it.
  CommandRun inner(run.session, report, logged, notices);
  // The returned status is dropped, because inner.failure() tells both whether the command failed
  // and why.
  planned.run(inner, argument);
  const kovrin::Plan& recorded = *run.session.Plan;
  // The state shown is the one recorded before the planned statements, so the versions are listed
  // against the row as it stands in the database.
  PlannedRun described{
      std::string(planned.name) + (argument.text.empty() ? "" : " " + argument.text),
      recorded,
      DatabaseState{recorded.before, kovrin::listVersions(run.session.Migrate->index(), recorded.before.row),
                    newestEmbedded(run)},
      logged.lines,
      report.str(),
      inner.failure()};
  // The plan is written even when the planned command would fail, with the statements up to that
  // point; the failure is logged afterwards and makes the status a failed one.
  const int wrote = run.emit(run.options.json ? planJson(described).dump() : planText(described));
  if (wrote != kSuccess || described.failure.empty()) return wrote;
  return run.fatal("plan: " + described.command + " would fail: " + described.failure);
}

// The order matters: the usage lists the commands as they stand here, and the first entry is the
// one used when no command is given. The entry for help has no function to run, so a caller must
// handle it before calling through run.
const Command kCommands[] = {
    {"up",
     "up [N]",
     "Apply all (or N) pending migrations",
     Needs::preparedSession,
     anyArgument,
     up,
     true,
     {},
     "Applies every pending version of the embedded set in ascending order, under the\n"
     "database lock: each step marks its version dirty, runs the migration text and\n"
     "marks it clean. An argument N is ignored (a logged line says so). Prints the\n"
     "version reached. A database marked dirty is refused (status 1): see force.\n"},
    {"down",
     "down [N]",
     "Roll back one (or N) migration",
     Needs::preparedSession,
     stepCount,
     down,
     true,
     {},
     "Rolls back one version, or N, under the database lock, each step running the\n"
     "version's down text between its dirty and clean marks. Prints the version\n"
     "reached. A count beyond the first version rolls back to no version and fails\n"
     "with \"limit N short\".\n"},
    {"version",
     "version",
     "Print current schema version",
     Needs::preparedSession,
     anyArgument,
     version,
     true,
     {"format"},
     "Prints the version the database has reached and whether its last step completed\n"
     "(version=N dirty=B), without taking the lock. With -format=json: one JSON object\n"
     "with version (null when there is none), dirty and newest_embedded.\n"},
    {"force",
     "force <version>",
     "Mark database at <version> without running migrations",
     Needs::preparedSession,
     versionNumber,
     force,
     true,
     {},
     "Records <version> as the clean version without running anything, under the\n"
     "database lock: the repair after a failed step, once its changes are finished or\n"
     "undone by hand. -1 empties the version table.\n"},
    {"drop",
     "drop",
     "Drop every object in the database (dangerous)",
     Needs::preparedSession,
     anyArgument,
     drop,
     false,
     {},
     "Drops every table of the database (on PostgreSQL the base tables of the current\n"
     "schema, with what depends on them), the version table included, under the\n"
     "database lock. Nothing asks for confirmation.\n"},
    {"status",
     "status",
     "List the versions with their states and the lock holder",
     Needs::inspectingSession,
     anyArgument,
     status,
     false,
     {"exit-code", "format"},
     "Lists every embedded version with its file name and state (applied, pending,\n"
     "dirty, not embedded), then the version row, the number of pending versions and\n"
     "who holds the database lock. Reads without taking the lock or waiting for it,\n"
     "and creates and changes nothing: a missing version table stays missing.\n"
     "With -exit-code the exit status is 3 when versions are pending and 4 when the\n"
     "version row is dirty (0 when neither).\n"},
    {"plan",
     "plan [up | down N | force V]",
     "Print the statements a command would send, sending no write",
     Needs::plannedSession,
     plannedCommand,
     plan,
     true,
     {"format"},
     "Prints every statement that up, down [N] or force <version> would send, in\n"
     "order, bookkeeping included: the opening's, the database lock, the version reads,\n"
     "each dirty and clean mark, each migration text under its file name, the unlock.\n"
     "Sends none of the writes: it reads the version row without the lock and creates,\n"
     "locks and changes nothing. Without a command it plans up. Each statement is\n"
     "assumed to succeed; the exit status is 1 when the command would fail all the\n"
     "same (on a dirty database, say).\n"},
    {"help",
     "help [command]",
     "Print the usage of a command",
     Needs::nothing,
     anyArgument,
     nullptr,
     true,
     {},
     "Prints the usage of a command, or the program's usage without one; so does\n"
     "<command> -h. Connects to nothing.\n"},
};

}  // namespace

// The span refers to a static table, so pointers to its entries, such as CommandArgument's
// planned, stay valid.
std::span<const Command> commands() { return kCommands; }

// An empty word gives the first entry, up. A word that matches no name exactly gives null, which
// callers must check.
const Command* commandNamed(std::string_view word) {
  if (word.empty()) return &commands().front();
  for (const Command& command : commands())
    if (command.name == word) return &command;
  return nullptr;
}

// Each summary starts in the same column, after two spaces and a field of 18. "force <version>"
// has 15 characters and is padded with three spaces; "plan [up | down N | force V]" has 28, so its
// summary moves to the next line behind 20 spaces.
std::string commandLines() {
  constexpr size_t kSynopsisField = 18;
  std::string lines;
  for (const Command& command : commands()) {
    std::string synopsis(command.synopsis);
    if (synopsis.size() < kSynopsisField)
      synopsis.resize(kSynopsisField, ' ');
    else  // too long for the field: the summary goes on the next line, in its column
      synopsis += "\n  " + std::string(kSynopsisField, ' ');
    lines += "  " + synopsis + std::string(command.summary) + "\n";
  }
  return lines;
}

// Sets why only on failure, with the text quoted, so that a caller can put its own words before
// it.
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

// Empty text counts as one step, and anything below 1 is refused, so "0" and "-2" fail although
// they are integers. The parser's reason is dropped because the caller words its own refusal.
bool parseStep(const std::string& text, int64_t& steps) {
  if (text.empty()) {
    steps = 1;
    return true;
  }
  std::string why;
  return parseInteger(text, steps, why) && steps >= 1;
}

}  // namespace cli
