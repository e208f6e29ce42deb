// The program's command layer: flag syntax and its failure lines, usage text,
// quoting, reports and exit statuses, over a session with a recording driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <sstream>

#include "cmd/migrate/commands.h"
#include "cmd/migrate/flags.h"
#include "cmd/migrate/logger.h"
#include "cmd/migrate/progress.h"
#include "cmd/migrate/quote.h"
#include "engine/failure_kinds.h"
#include "fake_driver.h"
#include "program_run.h"
#include "unit_dialects.h"

namespace {

const std::string kUsage =
    "kovrin-migrate: standalone Kovrin schema migration tool\n"
    "\n"
    "Usage: kovrin-migrate -driver=<postgres|mysql> -dsn=<dsn> <command> [args]\n"
    "\n"
    "Commands:\n"
    "  up [N]            Apply all (or N) pending migrations\n"
    "  down [N]          Roll back one (or N) migration\n"
    "  version           Print current schema version\n"
    "  force <version>   Mark database at <version> without running migrations\n"
    "  drop              Drop every object in the database (dangerous)\n"
    "  status            List the versions with their states and the lock holder\n"
    "  plan [up | down N | force V]\n"
    "                    Print the statements a command would send, sending no write\n"
    "  help [command]    Print the usage of a command\n"
    "\n"
    "  -driver string\n"
    "    \tDatabase driver: postgres | mysql (default \"postgres\")\n"
    "  -dsn string\n"
    "    \tDatabase DSN. URL scheme (postgres:// | mysql://) is auto-prepended if absent.\n"
    "  -exit-code\n"
    "    \tExit status of status: 3 when versions are pending, 4 when the version row is dirty\n"
    "  -format string\n"
    "    \tOutput of version, status and plan: text | json (default \"text\")\n"
    "  -v\tVerbose logging\n"
    "  -version\n"
    "    \tPrint the program version and the newest schema version, then exit\n";

TEST(Usage, IsTheFixedTextWithTheFlagList) { EXPECT_EQ(cli::usageText(unit::dialects()), kUsage); }

// A one-letter switch has its help on its line; every longer flag name has it on the next.
TEST(Usage, FlagHelpStandsBelowAnyNameLongerThanOneLetter) {
  std::string text;
  bool a = false, b = false;
  cli::FlagSet flags;
  flags.defineSwitch("exit-code", &a, "Exit with a status of its own");
  flags.defineSwitch("q", &b, "Quiet");
  flags.defineString("format", &text, "text", "Output format: text | json");
  EXPECT_EQ(flags.defaults(),
            "  -exit-code\n    \tExit with a status of its own\n"
            "  -format string\n    \tOutput format: text | json (default \"text\")\n"
            "  -q\tQuiet\n");
}

struct Parsed {
  std::string driver, dsn;
  bool verbose = false;
  std::vector<std::string> positional;
};

struct FlagCase {
  const char* name;
  std::vector<std::string> args;
  cli::FlagSet::Outcome outcome;
  std::string failure;  // the line, when it failed
  Parsed expected;
};

class FlagSyntax : public ::testing::TestWithParam<FlagCase> {};

TEST_P(FlagSyntax, ParsesOrNamesTheFailure) {
  const FlagCase& c = GetParam();
  Parsed got;
  cli::FlagSet flags;
  flags.defineString("driver", &got.driver, "postgres", "d");
  flags.defineString("dsn", &got.dsn, "", "s");
  flags.defineSwitch("v", &got.verbose, "v");
  ASSERT_EQ(flags.parse(c.args), c.outcome) << flags.failure();
  if (c.outcome == cli::FlagSet::Outcome::failed) {
    EXPECT_EQ(flags.failure(), c.failure);
    return;
  }
  if (c.outcome != cli::FlagSet::Outcome::parsed) return;
  EXPECT_EQ(got.driver, c.expected.driver);
  EXPECT_EQ(got.dsn, c.expected.dsn);
  EXPECT_EQ(got.verbose, c.expected.verbose);
  EXPECT_EQ(flags.positional(), c.expected.positional);
}

using O = cli::FlagSet::Outcome;
INSTANTIATE_TEST_SUITE_P(
    Cases, FlagSyntax,
    ::testing::Values(
        FlagCase{"EqualsForm", {"-driver=mysql", "-dsn=x", "up"}, O::parsed, "", {"mysql", "x", false, {"up"}}},
        FlagCase{
            "SeparateValueAndTwoDashes", {"--driver", "mysql", "--dsn", "x"}, O::parsed, "", {"mysql", "x", false, {}}},
        FlagCase{"LastValueWins", {"-dsn=a", "-dsn=b"}, O::parsed, "", {"postgres", "b", false, {}}},
        FlagCase{"SwitchAlone", {"-v", "-dsn=x"}, O::parsed, "", {"postgres", "x", true, {}}},
        FlagCase{"SwitchWords", {"-v=True", "-v=0", "-v=T"}, O::parsed, "", {"postgres", "", true, {}}},
        FlagCase{"SwitchOffWord", {"-v", "-v=FALSE"}, O::parsed, "", {"postgres", "", false, {}}},
        FlagCase{"StopsAtTheCommandWord", {"up", "-dsn=x"}, O::parsed, "", {"postgres", "", false, {"up", "-dsn=x"}}},
        FlagCase{"LoneDashIsPositional", {"-", "-v"}, O::parsed, "", {"postgres", "", false, {"-", "-v"}}},
        FlagCase{"DoubleDashIsDropped",
                 {"-dsn=x", "--", "-v", "down"},
                 O::parsed,
                 "",
                 {"postgres", "x", false, {"-v", "down"}}},
        FlagCase{"ValueMayStartWithADash", {"-dsn", "-v"}, O::parsed, "", {"postgres", "-v", false, {}}},
        FlagCase{"EmptyValue", {"-dsn="}, O::parsed, "", {"postgres", "", false, {}}},
        FlagCase{"Help", {"-h"}, O::help, "", {}}, FlagCase{"HelpTwoDashes", {"--help"}, O::help, "", {}},
        FlagCase{"Undefined", {"-x=1"}, O::failed, "flag provided but not defined: -x", {}},
        FlagCase{"NeedsAnArgument", {"-dsn"}, O::failed, "flag needs an argument: -dsn", {}},
        FlagCase{"ThreeDashes", {"---dsn=x"}, O::failed, "bad flag syntax: ---dsn=x", {}},
        FlagCase{"EqualsFirst", {"-=x"}, O::failed, "bad flag syntax: -=x", {}},
        FlagCase{"BadSwitchWord", {"-v=yes"}, O::failed, "invalid boolean value \"yes\" for -v: parse error", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FlagSyntax, ABadFlagLineNeverShowsAPassword) {
  std::string dsn;
  cli::FlagSet flags;
  flags.defineString("dsn", &dsn, "", "s");
  ASSERT_EQ(flags.parse({"---dsn=postgres://admin:s3cret@db.example:5432/app"}), O::failed);
  EXPECT_EQ(flags.failure().find("s3cret"), std::string::npos) << flags.failure();
  EXPECT_NE(flags.failure().find("bad flag syntax: ---dsn=postgres://admin:"), std::string::npos) << flags.failure();
}

TEST(Quote, EscapesQuotesBackslashesAndUnprintables) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "\"\""},
      {"x", "\"x\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\t\r\a\b\f\v", "\"\\n\\t\\r\\a\\b\\f\\v\""},
      {std::string("\x00\x1f\x7f", 3), "\"\\x00\\x1f\\x7f\""},
      {"\xff", "\"\\xff\""},                                         // not UTF-8
      {"\xe4\xb8\xad\xe6\x96\x87", "\"\xe4\xb8\xad\xe6\x96\x87\""},  // printable Chinese text stays
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"\xc2\x85", "\"\\u0085\""},                   // a C1 control
      {"\xe2\x80\x8b", "\"\\u200b\""},               // zero-width space
      {"\xf3\xb0\x80\x80", "\"\\U000f0000\""},       // private use
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // emoji stays
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(cli::quote(text), quoted) << text;
}

TEST(ParseStep, AcceptsOnlyPositiveCounts) {
  const std::vector<std::pair<std::string, int64_t>> good = {{"", 1}, {"1", 1}, {"3", 3}, {"+2", 2}, {"007", 7}};
  for (const auto& [text, expected] : good) {
    int64_t steps = 0;
    EXPECT_TRUE(cli::parseStep(text, steps)) << text;
    EXPECT_EQ(steps, expected) << text;
  }
  for (std::string text : {"0", "-1", "x", " 1", "1.5", "99999999999999999999", "+-1"}) {
    int64_t steps = 0;
    EXPECT_FALSE(cli::parseStep(text, steps)) << text;
  }
}

TEST(LoggerStamp, HasSecondsOrMicroseconds) {
  std::ostringstream sink;
  cli::Logger log(sink);
  auto when = std::chrono::system_clock::time_point(std::chrono::microseconds(1700000000123456LL));
  std::string plain = log.stamp(when);
  log.setMicroseconds(true);
  std::string precise = log.stamp(when);
  EXPECT_TRUE(std::regex_match(plain, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )"))) << plain;
  EXPECT_TRUE(std::regex_match(precise, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.123456 )"))) << precise;
  log.print("line\n");
  log.print("other");
  const std::string lines = sink.str();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2);
}

using unit::ProgramRun;
using unit::runProgram;
using unit::withoutStamps;

struct CommandCase {
  const char* name;
  std::vector<std::string> args;
  kovrin::VersionState row;
  int status;
  std::string out;
  std::string err;  // without logger stamps
};

class Commands : public ::testing::TestWithParam<CommandCase> {};

TEST_P(Commands, ReportAndExitStatus) {
  const CommandCase& c = GetParam();
  ProgramRun run = runProgram(c.args, c.row);
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(withoutStamps(run.err), c.err);
}

std::vector<std::string> with(std::vector<std::string> words) {
  words.insert(words.begin(), "-dsn=x");
  return words;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Commands,
    ::testing::Values(
        CommandCase{"UpFromNothing", with({}), {}, 0, "schema_migrations: version=2 dirty=false\n", ""},
        CommandCase{"UpIgnoresItsArgument",
                    with({"up", "1"}),
                    {},
                    0,
                    "schema_migrations: version=2 dirty=false\n",
                    "up applies every pending version; the count \"1\" is ignored\n"},
        CommandCase{"UpAtTheTargetWhileDirty",
                    with({"up"}),
                    {2, true},
                    1,
                    "",
                    "up: Dirty database version 2. Fix and force version.\n"},
        CommandCase{"UpBeyondTheTargetWhileDirty",
                    with({"up"}),
                    {9999, true},
                    1,
                    "",
                    "up: Dirty database version 9999. Fix and force version.\n"},
        CommandCase{"UpAtTheTarget", with({"up"}), {2, false}, 0, "schema_migrations: version=2 dirty=false\n", ""},
        CommandCase{
            "UpBeyondTheTarget",
            with({"up"}),
            {9999, false},
            0,
            "schema_migrations: version=9999 dirty=false\n",
            "database version 9999 is beyond the newest embedded version 2: this program is older than the schema\n"},
        CommandCase{"UpBehindAndDirty",
                    with({"up"}),
                    {1, true},
                    1,
                    "",
                    "up: Dirty database version 1. Fix and force version.\n"},
        CommandCase{"UpFromMinusOneDirty",
                    with({"up"}),
                    {-1, true},
                    1,
                    "",
                    "up: Dirty database version -1. Fix and force version.\n"},
        CommandCase{"DownOne", with({"down"}), {2, false}, 0, "schema_migrations: version=1 dirty=false\n", ""},
        CommandCase{
            "DownToNothing", with({"down", "2"}), {2, false}, 0, "no schema_migrations row (empty database)\n", ""},
        CommandCase{"DownShort", with({"down", "3"}), {2, false}, 1, "", "down: limit 1 short\n"},
        CommandCase{"DownWithoutAVersion",
                    with({"down"}),
                    {},
                    1,
                    "",
                    "down: file does not exist\nthere is no version to roll back: the database has no version\n"},
        CommandCase{"UpAtAVersionNotInTheSet",
                    with({"up"}),
                    {0, false},
                    1,
                    "",
                    "up: no migration found for version 0: read down for version 0 sql/postgres: file does not "
                    "exist\nthe database's version 0 is not one this program knows (it carries 2 versions, 1 to 2)\n"},
        CommandCase{"DownZero", with({"down", "0"}), {2, false}, 1, "", "step must be a positive integer, got \"0\"\n"},
        CommandCase{
            "DownNegative", with({"down", "-1"}), {2, false}, 1, "", "step must be a positive integer, got \"-1\"\n"},
        CommandCase{"DownWord", with({"down", "x"}), {2, false}, 1, "", "step must be a positive integer, got \"x\"\n"},
        CommandCase{"Version", with({"version"}), {2, true}, 0, "version=2 dirty=true\n", ""},
        CommandCase{"VersionEmpty",
                    with({"version"}),
                    {},
                    0,
                    "no schema_migrations row (database is empty / not yet migrated)\n",
                    ""},
        // A step below the first version did not complete: shown as the dirty mark it is.
        CommandCase{"VersionMinusOneDirty", with({"version"}), {-1, true}, 0, "version=-1 dirty=true\n", ""},
        CommandCase{"Force", with({"force", "1"}), {2, true}, 0, "forced to version 1\n", ""},
        CommandCase{"ForceOutsideTheSet",
                    with({"force", "5"}),
                    {2, true},
                    1,
                    "",
                    "force 5: version 5 is not in the migration set (nearest: 2 below); nothing was written\n"},
        CommandCase{"ForceMinusOne", with({"force", "-1"}), {2, false}, 0, "forced to version -1\n", ""},
        CommandCase{
            "ForceBelowMinusOne", with({"force", "-2"}), {2, false}, 1, "", "force -2: version must be >= -1\n"},
        CommandCase{"ForceWithoutArgument",
                    with({"force"}),
                    {2, false},
                    1,
                    "",
                    "force: bad version \"\": parsing \"\": invalid syntax\n"},
        CommandCase{"ForceWord",
                    with({"force", "v2"}),
                    {2, false},
                    1,
                    "",
                    "force: bad version \"v2\": parsing \"v2\": invalid syntax\n"},
        CommandCase{"Drop", with({"drop"}), {2, false}, 0, "dropped\n", "WARNING: dropping all database objects\n"},
        CommandCase{"UnknownCommand", with({"Up"}), {}, 2, "", "unknown command \"Up\"\n\n" + kUsage},
        CommandCase{"FlagsAfterTheCommandAreIgnored",
                    with({"version", "x", "-v"}),
                    {2, false},
                    0,
                    "version=2 dirty=false\n",
                    ""}),
    [](const auto& info) { return std::string(info.param.name); });

// What `help <command>` prints for `name`.
std::string usageOf(const std::string& name) { return cli::commandUsage(*cli::commandNamed(name), unit::dialects()); }

TEST(CommandsWithoutSession, UsageAndFlagFailuresEndBeforeOpening) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{}, 2, kUsage},
      {{"up", "-dsn=x"}, 2, kUsage},  // parsing stopped at "up": no connection string
      {{"-h"}, 0, kUsage},
      {{"-dsn=x", "-help"}, 0, kUsage},
      {{"-nope"}, 2, "flag provided but not defined: -nope\n" + kUsage},
      {{"-dsn"}, 2, "flag needs an argument: -dsn\n" + kUsage},
      {{"-v=maybe", "-dsn=x"}, 2, "invalid boolean value \"maybe\" for -v: parse error\n" + kUsage},
      // A help word after the command word asks for that command's usage, never for the command.
      {{"-dsn=x", "drop", "--help"}, 0, usageOf("drop")},
      {{"-dsn=x", "drop", "-h"}, 0, usageOf("drop")},
      {{"-dsn=x", "up", "-help"}, 0, usageOf("up")},
      {{"-dsn=x", "down", "2", "--help"}, 0, usageOf("down")},
      {{"-dsn=x", "force", "-h"}, 0, usageOf("force")},
      {{"-dsn=x", "version", "--help"}, 0, usageOf("version")},
      {{"drop", "--help"}, 0, usageOf("drop")},
      {{"-dsn=x", "sideways", "--help"}, 0, kUsage},
      // drop takes no argument: any word there is a mistake, refused before anything connects.
      {{"-dsn=x", "drop", "-n"}, 2, "drop takes no argument, got \"-n\"\n\n" + kUsage},
      {{"-dsn=x", "drop", "extra", "more"}, 2, "drop takes no argument, got \"extra\"\n\n" + kUsage},
  };
  for (const Case& c : cases) {
    ProgramRun run = runProgram(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(run.opened);
  }
}

// A down step whose connection broke while its text ran as one transaction: the text may have
// committed, so the one line of advice names both versions, as after an up step cut off.
TEST(CommandsWithSession, ADownStepCutOffSaysTheDatabaseIsAtEitherVersion) {
  ProgramRun run = runProgram(with({"down"}), {2, false}, [](fake::DriverScript& s) {
    s.failOnCall["run"] = 1;
    s.failureText["run"] = "server closed the connection unexpectedly";
    s.failureIs["run"] = kovrin::ConnectionLost;
  });
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(withoutStamps(run.err),
            "down: server closed the connection unexpectedly\n"
            "the outcome of the step down from version 2 is unknown: `version` shows 1 dirty either way; check the "
            "schema, then force 1 if the step took effect, or 2 if it did not\n");
}

// The reports name the version table in use; with the default one they are the texts above.
TEST(CommandsWithSession, ReportsNameTheVersionTableInUse) {
  auto named = [](fake::DriverScript& s) { s.tableName = "audit_versions"; };
  EXPECT_EQ(runProgram(with({"version"}), {}, named).out,
            "no audit_versions row (database is empty / not yet migrated)\n");
  EXPECT_EQ(runProgram(with({"up"}), {}, named).out, "audit_versions: version=2 dirty=false\n");
  EXPECT_EQ(runProgram(with({"down", "2"}), {2, false}, named).out, "no audit_versions row (empty database)\n");
  EXPECT_EQ(runProgram(with({"version"}), {2, false}, named).out, "version=2 dirty=false\n");
}

// -version names the program's version and the newest version the embedded set carries, read
// here from the migration files themselves; it needs no connection string and opens nothing.
TEST(CommandsWithoutSession, VersionFlagPrintsOneLineWithoutOpening) {
  uint64_t newest = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(KOVRIN_TEST_SOURCE_DIR) +
                                                               "/../tools/migrate/migrate/sql/mysql")) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 7 && name.compare(name.size() - 7, 7, ".up.sql") == 0)
      newest = std::max<uint64_t>(newest, std::stoull(name.substr(0, name.find('_'))));
  }
  ASSERT_GT(newest, 0u);
  const std::regex line("kovrin-migrate [0-9]+\\.[0-9]+\\.[0-9]+, schema version " + std::to_string(newest) + "\n");
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-version"}, {"--version", "-dsn=x", "drop"}, {"-dsn=x", "-driver=sqlite", "-version=true", "up"}}) {
    ProgramRun run = runProgram(args);
    EXPECT_EQ(run.status, 0) << args[0];
    EXPECT_TRUE(std::regex_match(run.out, line)) << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(run.opened);
  }
  // Switched off, it is no request: the run goes on as without it.
  ProgramRun off = runProgram({"-version=false", "-dsn=x", "version"}, {2, false});
  EXPECT_EQ(off.out, "version=2 dirty=false\n");
  EXPECT_TRUE(off.opened);
  ProgramRun noDsn = runProgram({"-version=0"});
  EXPECT_EQ(noDsn.status, 2);
  EXPECT_EQ(noDsn.err, kUsage);
}

TEST(CommandsWithSession, AFailedReportAfterUpIsFatal) {
  ProgramRun run = runProgram(with({"up"}), {}, [](fake::DriverScript& s) {
    s.failOnCall["read"] = 3;  // RunUp's read, the locked read, then the report's read
    s.failureText["read"] = "connection lost";
  });
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(withoutStamps(run.err), "version: connection lost\n");
}

TEST(CommandsWithSession, VerboseAddsMicrosecondsToFatalLinesOnly) {
  ProgramRun run = runProgram({"-v", "-dsn=x", "down", "0"});
  EXPECT_TRUE(std::regex_search(run.err, std::regex(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{6} step)"))) << run.err;
  ProgramRun version = runProgram({"-v", "-dsn=x", "version"}, {2, false});
  EXPECT_EQ(version.out, "version=2 dirty=false\n");
}

TEST(CommandsWithSession, AnUnknownCommandStillOpensTheSessionFirst) {
  ProgramRun run = runProgram(with({"sideways"}));
  EXPECT_TRUE(run.opened);
  EXPECT_EQ(run.status, 2);
}

TEST(CommandsWithSession, ArgumentsEchoedInMessagesNeverShowAPassword) {
  const std::string secret = "postgres://admin:s3cret@db.example/app";
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-dsn=x", secret}, {"-dsn=x", "down", secret}, {"-dsn=x", "force", secret}, {"-v=" + secret, "-dsn=x"}}) {
    ProgramRun run = runProgram(args);
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.err.find("s3cret"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("admin:xxxxx@db.example"), std::string::npos) << run.err;
  }
}

// An output that refuses every byte, as a full device does.
class FullDevice : public std::streambuf {
 protected:
  int overflow(int) override {
    errno = ENOSPC;
    return traits_type::eof();
  }
  std::streamsize xsputn(const char*, std::streamsize) override {
    errno = ENOSPC;
    return 0;
  }
};

TEST(CommandsWithSession, AReportThatCannotBeWrittenFailsTheCommand) {
  for (const auto& words :
       std::vector<std::vector<std::string>>{{"up"}, {"down"}, {"version"}, {"force", "1"}, {"drop"}, {"-version"}}) {
    FullDevice device;
    std::ostream full(&device);
    ProgramRun run = runProgram(words[0] == "-version" ? words : with(words), {2, false}, nullptr, &full);
    EXPECT_EQ(run.status, 1) << words[0];
    EXPECT_NE(withoutStamps(run.err).find("can't write the report to standard output: No space left on device\n"),
              std::string::npos)
        << run.err;
  }
}

// A stop asked for by a signal while a step runs: the step's text fails as the driver
// cancels it, and the run says which signal stopped it and what it left dirty. A stopped down
// step also says which version the database is at: the version table holds the step's target.
TEST(CommandsWithSession, ASignalledFailureNamesTheSignalAndTheDirtyStep) {
  struct Case {
    int signal;
    std::vector<std::string> words;
    kovrin::VersionState row;
    std::string failingOp;
    std::string line;
    bool textIsOneTransaction = true;
  };
  const std::vector<Case> cases = {
      {SIGTERM, {"up"}, {1, false}, "run", "stopped by SIGTERM: version 2 left dirty\n"},
      {SIGINT,
       {"down"},
       {2, false},
       "run",
       "the database is still at version 2: the down text of 2 runs as one transaction and none of it took effect "
       "(the version table reads 1, dirty); once the cause is fixed, force 2 and run down again\n"
       "stopped by SIGINT: version 1 left dirty\n"},
      {SIGTERM,
       {"down"},
       {1, false},
       "run",
       "the database is between version 1 and no version: the statements of the down text of 1 before the one "
       "that failed took effect (the version table reads -1, dirty); check by hand which did, finish or undo them, "
       "and force the version the database is then at\n"
       "stopped by SIGTERM: version -1 left dirty\n",
       false},
      {SIGINT, {"up"}, {1, false}, "lock", "stopped by SIGINT: nothing left dirty (at version 1)\n"},
      {SIGTERM, {"up"}, {}, "lock", "stopped by SIGTERM: nothing left dirty (no version)\n"},
  };
  for (const Case& c : cases) {
    kovrin::Stop stop;
    cli::RunOptions options;
    options.stop = &stop;
    ProgramRun run = runProgram(
        with(c.words), c.row,
        [&](fake::DriverScript& s) {
          s.textIsOneTransaction = c.textIsOneTransaction;
          s.failOnCall[c.failingOp] = 1;
          s.failureText[c.failingOp] = "canceling statement due to user request";
          s.onCall = [&](const std::string& op) {  // the signal arrives while the operation runs
            if (op == c.failingOp) stop.request(c.signal);
          };
        },
        nullptr, options);
    EXPECT_EQ(run.status, 1);
    const std::string err = withoutStamps(run.err);
    EXPECT_NE(err.find("canceling statement due to user request\n" + c.line), std::string::npos) << err;
  }
  ProgramRun quiet = runProgram(with({"up"}), {1, false}, [](fake::DriverScript& s) { s.failOnCall["run"] = 1; });
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.err.find("stopped by"), std::string::npos) << quiet.err;
}

}  // namespace

namespace {

TEST(CommandsWithSession, StepsAreShownOnlyWhenStandardErrorIsATerminal) {
  cli::RunOptions terminal;
  terminal.showProgress = true;
  ProgramRun shown = runProgram(with({"up"}), {}, nullptr, nullptr, terminal);
  EXPECT_EQ(shown.status, 0);
  EXPECT_TRUE(
      std::regex_match(withoutStamps(shown.err), std::regex("up 1 00001_a.up.sql: started\n"
                                                            "up 1 00001_a.up.sql: done in [0-9]+\\.[0-9]{3}s\n"
                                                            "up 2 00002_b.up.sql: started\n"
                                                            "up 2 00002_b.up.sql: done in [0-9]+\\.[0-9]{3}s\n")))
      << shown.err;
  ProgramRun down = runProgram(with({"down"}), {2, false}, nullptr, nullptr, terminal);
  EXPECT_NE(withoutStamps(down.err).find("down 2 -> 1 00002_b.down.sql: started\n"), std::string::npos) << down.err;

  ProgramRun plain = runProgram(with({"up"}));
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(plain.out, shown.out);
}

TEST(Progress, LongWaitsSayWhatTheyWaitFor) {
  std::ostringstream sink;
  cli::Logger log(sink);
  cli::RunObserver terminal(log, true);
  for (int second = 1; second <= 16; ++second) terminal.waiting("the database lock", std::chrono::seconds(second));
  cli::RunObserver script(log, false);
  script.waiting("the database lock", std::chrono::seconds(5));
  EXPECT_EQ(withoutStamps(sink.str()),
            "waiting for the database lock (3s so far)\n"
            "waiting for the database lock (13s so far)\n");
}

TEST(FlagSyntax, KnowsWhichArgumentCarriedAValue) {
  std::string driver, dsn;
  bool verbose = false;
  cli::FlagSet flags;
  flags.defineString("driver", &driver, "postgres", "d");
  flags.defineString("dsn", &dsn, "", "s");
  flags.defineSwitch("v", &verbose, "v");
  ASSERT_EQ(flags.parse({"-v", "-dsn=a", "-driver", "mysql", "--dsn", "b", "up"}), cli::FlagSet::Outcome::parsed);
  EXPECT_EQ(flags.valueIndexes("dsn"), (std::vector<size_t>{1, 5}));
  EXPECT_EQ(flags.valueIndexes("driver"), (std::vector<size_t>{3}));
  EXPECT_EQ(flags.valueIndexes("v"), (std::vector<size_t>{}));
}

TEST(CommandsWithSession, EveryConnectionStringArgumentIsHiddenOnceTheFlagsAreParsed) {
  std::vector<size_t> hidden;
  cli::RunOptions options;
  options.hideArgument = [&](size_t index) { hidden.push_back(index); };
  ProgramRun run = runProgram({"-dsn=a", "-v", "-dsn", "b", "version"}, {2, false}, nullptr, nullptr, options);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(hidden, (std::vector<size_t>{0, 3}));
}

}  // namespace
