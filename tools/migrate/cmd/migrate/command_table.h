// The commands, one row each: the word, how the usage text lists it, how its argument is read
// and what it runs. The usage text's command lines and the dispatch both come from this table,
// so a new command is one row (and the function it runs).
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/migrate/logger.h"
#include "engine/error.h"
#include "engine/observer.h"
#include "engine/stop.h"
#include "migrate/session.h"

namespace cli {

constexpr int kSuccess = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
// status -exit-code: versions are pending; the version row is dirty.
constexpr int kPending = 3;
constexpr int kDirty = 4;

// How a report is written, and what the exit status may tell: -format and -exit-code as given.
struct ReportOptions {
  bool json = false;
  bool exitCode = false;
};

// Writes a report to `out`: kSuccess, or kFailed with the reason logged when it cannot be written.
int writeReport(std::ostream& out, Logger& log, const std::string& report);

// What a command runs against: the opened session, and where its report and messages go.
class CommandRun {
 public:
  CommandRun(migrate::Session& session, std::ostream& out, Logger& log, kovrin::Observer& observer,
             ReportOptions options = {})
      : session(session), log(log), observer(observer), options(options), out_(out) {}

  // Writes a report to standard output: kSuccess, or a failed command when it cannot be written.
  int emit(const std::string& report);
  // Logs the message of a failed command, and the explanation on a line of its own when there is
  // one: kFailed.
  int fatal(const std::string& message, const std::string& explanation = "");
  // The same for a command's failure, "<command>: <failure>", with what the driver knows of its
  // possible cause on a line of its own after the explanation.
  int failed(const std::string& command, const kovrin::Error& failure, const std::string& explanation = "");
  // The message of the last fatal(), with its explanation; empty when there was none.
  const std::string& failure() const { return failure_; }
  // Reads the version without the lock and prints it after `prefix`, or `noRow` when there is none.
  // The mark of a step below the first version that did not complete shows as what it is,
  // version -1 dirty.
  int printVersion(const std::string& prefix, const std::string& noRow);
  // The version table in use, as the reports name it: schema_migrations unless the connection
  // string names another.
  std::string versionTable() const { return session.Migrate->versionTableName(); }
  // After a failed command that a stop ended: which signal, and what it left dirty.
  void explainInterruption(const kovrin::Stop& stop);

  migrate::Session& session;
  Logger& log;
  kovrin::Observer& observer;
  const ReportOptions options;

 private:
  std::ostream& out_;
  std::string failure_;
};

struct Command;

// A command's argument as its row read it: the text (empty when absent) and, for a command that
// takes a number, the number.
struct CommandArgument {
  std::string text;
  int64_t number = 0;
  const Command* planned = nullptr;  // plan: the command planned; `text` and `number` are its argument
};

// What a command's run needs before it starts.
enum class Needs {
  preparedSession,    // the version table made sure of (created under the lock when missing)
  inspectingSession,  // a session that creates, locks and writes nothing
  plannedSession,     // the same, recording what commands run on it would send (migrate::Opening::plan)
  nothing,            // no session: help
};

struct Command {
  std::string_view name;      // the command word
  std::string_view synopsis;  // as the usage text lists it: "force <version>"
  std::string_view summary;   // the usage line's description
  Needs needs;
  // Reads the argument from the words after the command word; a refusal is the failed command's
  // message (a command that needs no prepared session reads it before anything opens: a usage error).
  kovrin::Result<CommandArgument> (*readArgument)(std::span<const std::string> words);
  int (*run)(CommandRun& run, const CommandArgument& argument);
  // False: a word after the command word is refused before the session opens.
  bool takesArgument;
  std::vector<std::string_view> flags;  // the flags it reads besides -driver, -dsn and -v
  std::string_view help;                // what `help <command>` says below the command's usage line
};

// In the order the usage text lists them; the first runs when no command word is given.
std::span<const Command> commands();

// The command of a word (the empty word: the first), or null.
const Command* commandNamed(std::string_view word);

// The usage text's command lines: two blanks, the synopsis in a field of 18, the summary.
std::string commandLines();

// The step count of `down`: 1 for an empty text, else a decimal integer of 1 or more.
bool parseStep(const std::string& text, int64_t& steps);

// A decimal signed 64-bit integer; on failure `why` describes it.
bool parseInteger(const std::string& text, int64_t& value, std::string& why);

}  // namespace cli
