#include "cmd/migrate/commands.h"

#include <cerrno>
#include <charconv>
#include <cstring>

#include "cmd/migrate/flags.h"
#include "cmd/migrate/logger.h"
#include "cmd/migrate/progress.h"
#include "cmd/migrate/quote.h"
#include "engine/shared/text_codec.h"
#include "migrate/dialects.h"

namespace cli {
namespace {

constexpr int kSuccess = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// "postgres | mysql", and the schemes that complete a connection string alike.
std::string dialectList(bool schemes) {
  std::string list;
  for (const migrate::Dialect& dialect : migrate::dialects()) {
    if (!list.empty()) list += " | ";
    list += schemes ? std::string(dialect.schemes.front()) + "://" : std::string(dialect.name);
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

FlagSet defineFlags(std::string& driver, std::string& dsn, bool& verbose) {
  FlagSet flags;
  flags.defineString("driver", &driver, "postgres", "Database driver: " + dialectList(false));
  flags.defineString("dsn", &dsn, "",
                     "Database DSN. URL scheme (" + dialectList(true) + ") is auto-prepended if absent.");
  flags.defineSwitch("v", &verbose, "Verbose logging");
  return flags;
}

std::string dirtyWord(bool dirty) { return dirty ? "true" : "false"; }

std::string versionWords(int64_t version) { return version < 0 ? "no version" : "version " + std::to_string(version); }

// After a failed down step the version table holds the step's target, dirty; the database is
// where the failed text left it: at the step's starting version when the text ran as one
// transaction, else somewhere between the two.
std::string whereTheDatabaseIs(const kovrin::FailedText& failed) {
  const kovrin::StepEvent& step = failed.step;
  const std::string from = std::to_string(step.from);
  const std::string table = "(the version table reads " + std::to_string(step.target) + ", dirty)";
  if (failed.leftNothing)
    return "the database is still at version " + from + ": the down text of " + from +
           " runs as one transaction and none of it took effect " + table + "; once the cause is fixed, force " + from +
           " and run down again";
  return "the database is between version " + from + " and " + versionWords(step.target) +
         ": the statements of the down text of " + from + " before the one that failed took effect " + table +
         "; check by hand which did, finish or undo them, and force the version the database is then at";
}

// One command run against an opened session.
class Commands {
 public:
  Commands(migrate::Session& session, std::ostream& out, Logger& log, kovrin::Observer& observer)
      : s_(session), out_(out), log_(log), observer_(observer) {}

  int up(const std::string& argument) {
    if (!argument.empty())
      log_.print("up applies every pending version; the count " + quoteArgument(argument) + " is ignored");
    kovrin::Error failure = migrate::RunUp(s_, observer_);
    if (failure && !failure.is(migrate::NoChange)) return fatal("up: " + failure.text(), explain(failure));
    return reportVersion();
  }

  int down(const std::string& count) {
    int64_t steps = 0;
    if (!parseStep(count, steps)) return fatal("step must be a positive integer, got " + quoteArgument(count));
    kovrin::Error failure = s_.Migrate->stepBy(-steps);
    if (failure && !failure.is(migrate::NoChange)) {
      std::string why = explain(failure);
      if (failure.is(kovrin::NoVersion))
        why = "there is no version to roll back: the database has no version";
      else if (auto failed = s_.Migrate->failedText(); failed && why.empty())
        why = whereTheDatabaseIs(*failed);
      return fatal("down: " + failure.text(), why);
    }
    return reportVersion();
  }

  int version() { return printVersion("", "no " + table() + " row (database is empty / not yet migrated)\n"); }

  int force(const std::string& argument) {
    int64_t version = 0;
    std::string why;
    if (!parseInteger(argument, version, why))
      return fatal("force: bad version " + quoteArgument(argument) + ": " + why);
    if (kovrin::Error failure = s_.Migrate->forceVersion(version))
      return fatal("force " + std::to_string(version) + ": " + failure.text());
    return emit("forced to version " + std::to_string(version) + "\n");
  }

  int drop() {
    log_.print("WARNING: dropping all database objects");
    if (kovrin::Error failure = s_.Migrate->dropAll()) return fatal("drop: " + failure.text());
    return emit("dropped\n");
  }

  // After a failed command that a signal stopped: which signal, and what it left dirty.
  void explainInterruption(const kovrin::Stop& stop) {
    std::string line = "stopped by " + stop.signalName();
    auto current = s_.Migrate->currentVersion();
    if (current.error.is(kovrin::DirtyNoVersion))
      line += ": version -1 left dirty";
    else if (current.ok())
      line += current.value.dirty ? ": version " + std::to_string(current.value.version) + " left dirty"
                                  : ": nothing left dirty (at version " + std::to_string(current.value.version) + ")";
    else if (current.error.is(kovrin::NoVersion))
      line += ": nothing left dirty (no version)";
    else
      line += ": the version state could not be read: " + current.error.text();
    log_.print(line);
  }

 private:
  // The version table in use: the reports name it (schema_migrations unless the connection
  // string names another).
  std::string table() const { return s_.Migrate->versionTableName(); }

  // The report after up and down.
  int reportVersion() { return printVersion(table() + ": ", "no " + table() + " row (empty database)\n"); }

  // Reads the version without the lock and prints it after `prefix`, or `noRow`. The mark of a
  // step below the first version that did not complete is shown as what it is, version -1 dirty.
  int printVersion(const std::string& prefix, const std::string& noRow) {
    auto current = s_.Migrate->currentVersion();
    if (current.error.is(kovrin::DirtyNoVersion)) return emit(prefix + "version=-1 dirty=true\n");
    if (current.error.is(kovrin::NoVersion)) return emit(noRow);
    if (!current.ok()) return fatal("version: " + current.error.text());
    return emit(prefix + "version=" + std::to_string(current.value.version) +
                " dirty=" + dirtyWord(current.value.dirty) + "\n");
  }

  // A report that cannot be written is a failed command: a caller would read nothing.
  int emit(const std::string& report) {
    errno = 0;
    out_ << report << std::flush;
    if (out_) return kSuccess;
    const int cause = errno;
    return fatal(std::string("can't write the report to standard output") +
                 (cause ? std::string(": ") + std::strerror(cause) : std::string()));
  }

  // The second line after a failure whose text alone misleads (up and down); empty when none.
  std::string explain(const kovrin::Error& failure) const {
    if (failure.is(kovrin::UnknownVersion)) {
      auto current = s_.Migrate->currentVersion();
      std::string line = "the database's version";
      if (current.ok()) line += " " + std::to_string(current.value.version);
      line += " is not one this program knows";
      if (!s_.Versions.empty())
        line += " (it carries " + std::to_string(s_.Versions.size()) + " versions, " +
                std::to_string(s_.Versions.front()) + " to " + std::to_string(s_.Versions.back()) + ")";
      return line;
    }
    return "";
  }

  int fatal(const std::string& message, const std::string& explanation = "") {
    log_.print(message);
    if (!explanation.empty()) log_.print(explanation);
    return kFailed;
  }

  migrate::Session& s_;
  std::ostream& out_;
  Logger& log_;
  kovrin::Observer& observer_;
};

int unknownCommand(std::ostream& err, const std::string& command) {
  err << "unknown command " << quoteArgument(command) << "\n\n" << usageText() << std::flush;
  return kUsage;
}

}  // namespace

const SessionOpener& defaultOpener() {
  static const SessionOpener opener = [](const std::string& driver, const std::string& dsn, const kovrin::Stop& stop,
                                         kovrin::Observer& observer) {
    return migrate::Migrate(driver, dsn, stop, observer);
  };
  return opener;
}

std::string usageText() {
  std::string driver, dsn;
  bool verbose = false;
  return "kovrin-migrate: standalone Kovrin schema migration tool\n"
         "\n"
         "Usage: kovrin-migrate -driver=<postgres|mysql> -dsn=<dsn> <command> [args]\n"
         "\n"
         "Commands:\n"
         "  up [N]            Apply all (or N) pending migrations\n"
         "  down [N]          Roll back one (or N) migration\n"
         "  version           Print current schema version\n"
         "  force <version>   Mark database at <version> without running migrations\n"
         "  drop              Drop every object in the database (dangerous)\n"
         "\n" +
         defineFlags(driver, dsn, verbose).defaults();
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

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const SessionOpener& open,
        const RunOptions& options) {
  std::string driver, dsn;
  bool verbose = false;
  FlagSet flags = defineFlags(driver, dsn, verbose);
  switch (flags.parse(args)) {
    case FlagSet::Outcome::help:
      err << usageText() << std::flush;
      return kSuccess;
    case FlagSet::Outcome::failed:
      err << flags.failure() << "\n" << usageText() << std::flush;
      return kUsage;
    case FlagSet::Outcome::parsed:
      break;
  }
  if (dsn.empty()) {
    err << usageText() << std::flush;
    return kUsage;
  }
  // From here on the connection string lives only in this process's copies; a -dsn
  // given twice shows neither password.
  if (options.hideArgument)
    for (size_t index : flags.valueIndexes("dsn")) options.hideArgument(index);
  Logger log(err);
  log.setMicroseconds(verbose);

  const std::vector<std::string>& words = flags.positional();
  const std::string command = words.empty() ? "" : words[0];
  const std::string argument = words.size() > 1 ? words[1] : "";

  // The session opens before the command word is looked at: every run connects first.
  RunObserver observer(log, options.showProgress);
  const kovrin::Stop neverStopped;
  const kovrin::Stop& stop = options.stop ? *options.stop : neverStopped;
  auto opened = open(driver, dsn, stop, observer);
  if (!opened.ok()) return openingFailed(err, opened.error, stop);
  migrate::Session& session = opened.value;
  Commands commands(session, out, log, observer);
  int status = kUsage;
  if (command.empty() || command == "up")
    status = commands.up(argument);
  else if (command == "down")
    status = commands.down(argument);
  else if (command == "version")
    status = commands.version();
  else if (command == "force")
    status = commands.force(argument);
  else if (command == "drop")
    status = commands.drop();
  else
    return unknownCommand(err, command);
  if (status != kSuccess && stop.requested()) commands.explainInterruption(stop);
  return status;
}

}  // namespace cli
