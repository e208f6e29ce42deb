// status, plan and help over the fake database: what they print as text and as JSON, the exit
// statuses of -exit-code, that they write nothing, that a plan lists exactly the calls the
// planned command then makes, and that help and refused arguments open nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "cmd/migrate/json.h"
#include "engine/version_listing.h"
#include "fake_driver.h"
#include "program_run.h"
#include "support/json_reader.h"

namespace {

using kovrin::ListedState;
using kovrin::VersionState;
using kovrin::testing::JsonValue;
using unit::ProgramRun;
using unit::runProgram;
using unit::withoutStamps;

// Puts the dsn flag in front of the command word, because flags written after that word are taken
// as its arguments: with({"status"}) gives {"-dsn=x", "status"}. The list is taken by value, so
// the caller's own words (a test parameter's, for one) stay as they were.
std::vector<std::string> with(std::vector<std::string> words) {
  words.insert(words.begin(), "-dsn=x");
  return words;
}

// --- the listing ----------------------------------------------------------------------------

struct ListingCase {
  const char* name;
  // The version and the dirty flag. Version -1 stands for no version, and with dirty=true for a
  // failed step below the first version.
  VersionState row;
  // Compared as a sequence, so the order counts too, and a missing or doubled version fails the
  // case.
  std::vector<std::pair<uint64_t, ListedState>> expected;
};

// Carries no state of its own; it ties the cases to the test body through GetParam().
class Listing : public ::testing::TestWithParam<ListingCase> {};

TEST_P(Listing, PlacesTheRowAmongTheEmbeddedVersions) {
  // The versions 1, 3 and 7 leave room for a row below them (0), between them (5) and beyond them
  // (9999). Version 3 has two files and must still be listed once; version 7 has only a down file
  // and must be listed all the same.
  const fake::Tree tree({{"sql/x/00001_a.up.sql", ""},
                         {"sql/x/00003_c.up.sql", ""},
                         {"sql/x/00003_c.down.sql", ""},
                         {"sql/x/00007_g.down.sql", ""}});
  // Only a successful build has an index to list, so the test stops here on an error instead of
  // reading index.value.
  auto index = kovrin::MigrationIndex::build(tree, "sql/x");
  ASSERT_TRUE(index.ok()) << index.error.text();
  std::vector<std::pair<uint64_t, ListedState>> got;
  for (const auto& listed : kovrin::listVersions(index.value, GetParam().row)) {
    got.emplace_back(listed.version, listed.state);
    // The up file names a version; a version with only a down file is named by that one.
    const std::string file = listed.version == 1   ? "00001_a.up.sql"
                             : listed.version == 3 ? "00003_c.up.sql"
                             : listed.version == 7 ? "00007_g.down.sql"
                                                   : "";
    // A listed version that has no file in the tree, such as 5 or 9999, must come with an empty
    // file name.
    EXPECT_EQ(listed.file, file) << listed.version;
  }
  // This compares versions and states together, once the loop has checked the file names one by
  // one.
  EXPECT_EQ(got, GetParam().expected);
}

using S = ListedState;
// A version up to the row's is applied and a later one pending; the row's own version is dirty
// when the flag is set. A row outside the set gets an entry at its numeric place: 5 gives 1 and 3
// applied, 5 notEmbedded, 7 pending. The dirty flag wins over notEmbedded, as 9999 shows. Version
// -1 has no entry to mark, so a failure below the first version lists the same as no version at
// all.
INSTANTIATE_TEST_SUITE_P(
    Rows, Listing,
    ::testing::Values(
        ListingCase{"NoVersion", {-1, false}, {{1, S::pending}, {3, S::pending}, {7, S::pending}}},
        ListingCase{"FailedBelowTheFirst", {-1, true}, {{1, S::pending}, {3, S::pending}, {7, S::pending}}},
        ListingCase{"AtTheFirst", {1, false}, {{1, S::applied}, {3, S::pending}, {7, S::pending}}},
        ListingCase{"DirtyInTheMiddle", {3, true}, {{1, S::applied}, {3, S::dirty}, {7, S::pending}}},
        ListingCase{"AtTheNewest", {7, false}, {{1, S::applied}, {3, S::applied}, {7, S::applied}}},
        ListingCase{
            "ForcedBetweenTwo", {5, false}, {{1, S::applied}, {3, S::applied}, {5, S::notEmbedded}, {7, S::pending}}},
        ListingCase{
            "BelowTheFirst", {0, false}, {{0, S::notEmbedded}, {1, S::pending}, {3, S::pending}, {7, S::pending}}},
        ListingCase{"BeyondTheNewest",
                    {9999, false},
                    {{1, S::applied}, {3, S::applied}, {7, S::applied}, {9999, S::notEmbedded}}},
        ListingCase{"DirtyBeyondTheNewest",
                    {9999, true},
                    {{1, S::applied}, {3, S::applied}, {7, S::applied}, {9999, S::dirty}}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- JSON -----------------------------------------------------------------------------------

TEST(Json, StringsAreValidJsonWhateverTheBytes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "\"plain\""},
      {"a\"b\\c/d", "\"a\\\"b\\\\c/d\""},
      {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
      {std::string("\x00\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
      {"\x7f", "\"\x7f\""},
      {"caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x9a\x80", "\"caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x9a\x80\""},
      {"\xff", "\"\\ufffd\""},                                   // no UTF-8 byte
      {"\xc3", "\"\\ufffd\""},                                   // cut short
      {"\xc0\xaf", "\"\\ufffd\\ufffd\""},                        // overlong
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},             // a surrogate
      {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // beyond U+10FFFF
  };
  for (const auto& [text, literal] : cases) {
    EXPECT_EQ(cli::jsonString(text), literal) << text;
    // Parses the expected literal and not the output, so a mistake in the table itself is found as
    // well.
    EXPECT_NO_THROW(JsonValue::parse(literal)) << literal;
  }
  // The round trip through the reader must give back the same bytes. The length 8 is x, NUL, y,
  // newline and the four bytes of the emoji; without it the string would end at the NUL.
  EXPECT_EQ(JsonValue::parse(cli::jsonString(std::string("x\x00y\n\xf0\x9f\x9a\x80", 8))).string(),
            std::string("x\x00y\n\xf0\x9f\x9a\x80", 8));
}

TEST(Json, DocumentsNestAndKeepTheirMemberOrder) {
  cli::Json document = cli::Json::object();
  // The second number is 2^64-1, which no signed 64-bit integer can hold, so it shows that
  // unsigned values are kept unsigned. A nullptr becomes JSON null.
  document.set("b", int64_t{-1}).set("a", uint64_t{18446744073709551615u}).set("none", nullptr);
  document.set("empty", cli::Json::array()).set("nothing", cli::Json::object());
  document.set("list", cli::Json::array().push(true).push(cli::Json::object().set("k", "v")));
  document.set("b", false);  // set again: replaced in its place
  // The exact text fixes the layout: two spaces for each level, empty arrays and objects on one
  // line, and a newline at the end. The replaced b stays first and now holds false.
  EXPECT_EQ(document.dump(),
            "{\n"
            "  \"b\": false,\n"
            "  \"a\": 18446744073709551615,\n"
            "  \"none\": null,\n"
            "  \"empty\": [],\n"
            "  \"nothing\": {},\n"
            "  \"list\": [\n"
            "    true,\n"
            "    {\n"
            "      \"k\": \"v\"\n"
            "    }\n"
            "  ]\n"
            "}\n");
  // Reads the order back from the text: b keeps the place of its first set and is not moved to the
  // end by the second.
  EXPECT_EQ(JsonValue::parse(document.dump()).keys(),
            (std::vector<std::string>{"b", "a", "none", "empty", "nothing", "list"}));
}

// --- status ---------------------------------------------------------------------------------

// What status may ask of the database: whether the version table is there, and its row.
void expectOnlyLooked(const ProgramRun& run) {
  // Neither the order nor the number of calls is checked, so a run that finds no table and reads
  // no row passes too. A lock, a write or a create fails it.
  for (const std::string& call : run.script->calls) EXPECT_TRUE(call == "exists" || call == "read") << call;
}

TEST(Status, ListsEveryVersionThenTheRowTheCountAndTheLock) {
  // The row stands at 1 while the embedded set has versions 1 and 2, so the listing shows one
  // applied and one pending version.
  ProgramRun run = runProgram(with({"status"}), {1, false});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "1  00001_a.up.sql  applied\n"
            "2  00002_b.up.sql  pending\n"
            "\n"
            "version row: version=1 dirty=false\n"
            "newest embedded version: 2, pending: 1\n"
            "database lock: free\n");
  EXPECT_EQ(run.err, "");
  // Status asks for its own kind of opening, different from the one the plan tests expect.
  EXPECT_EQ(run.opening, migrate::Opening::inspect);
  // The exact order matters here: the table is looked for before its row is read.
  EXPECT_EQ(run.script->calls, (std::vector<std::string>{"exists", "read"}));
}

struct StatusCase {
  const char* name;
  VersionState row;
  bool tableExists;
  bool lockHeld;
  // Takes the values 0, 3 and 4: 3 when versions are pending and the row is clean, 4 when the row
  // is dirty, 0 when neither holds. Dirty wins: a dirty row at 1 gives 4 although version 2 is
  // pending.
  int gate;                        // with -exit-code
  std::vector<std::string> lines;  // in the text, in this order
};

// Each case is run three times in the body, as text, with -exit-code and as JSON, and the three
// results are held against each other.
class StatusStates : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusStates, TextJsonAndExitCodeAgree) {
  const StatusCase& c = GetParam();
  // All three runs get the same setup, so a difference between them can come only from the flags.
  // The lock holder is set only when the case asks for one; otherwise the fake keeps its default.
  auto setUp = [&](fake::DriverScript& s) {
    s.tableExists = c.tableExists;
    // The empty fields must not show up in the printed description, which names just the session,
    // the application, the client and the state.
    if (c.lockHeld) s.holder = kovrin::LockHolder{"server process 4711", "kovrin-migrate", "10.0.0.7", "", "idle", ""};
  };
  ProgramRun text = runProgram(with({"status"}), c.row, setUp);
  // Without -exit-code the status is 0 even for a dirty row or pending versions.
  EXPECT_EQ(text.status, 0) << text.err;
  // The position from which the next line is searched. It moves past each line found, so the lines
  // must come in the order of the case, with others allowed between them. After a miss it stays
  // put, so the remaining lines are still checked.
  size_t from = 0;
  for (const std::string& line : c.lines) {
    const size_t at = text.out.find(line + "\n", from);
    EXPECT_NE(at, std::string::npos) << "no line " << line << " after byte " << from << " of\n" << text.out;
    if (at != std::string::npos) from = at + line.size();
  }
  expectOnlyLooked(text);
  // The fake's state after the run must be the state it was given: status neither moves the row
  // nor creates a missing table.
  EXPECT_EQ(text.script->row.version, c.row.version);
  EXPECT_EQ(text.script->tableExists, c.tableExists);

  ProgramRun gated = runProgram({"-exit-code", "-dsn=x", "status"}, c.row, setUp);
  EXPECT_EQ(gated.status, c.gate) << gated.err;
  // The flag changes the exit status and nothing in the text.
  EXPECT_EQ(gated.out, text.out);

  ProgramRun json = runProgram({"-format=json", "-exit-code", "-dsn=x", "status"}, c.row, setUp);
  EXPECT_EQ(json.status, c.gate);
  const JsonValue doc = JsonValue::parse(json.out);
  // Version -1 has no number in the document. A failed step below the first version is then told
  // from no version by the dirty member, checked next.
  if (c.row.version < 0)
    EXPECT_TRUE(doc.at("version").isNull());
  else
    EXPECT_EQ(doc.at("version").integer(), c.row.version);
  EXPECT_EQ(doc.at("dirty").boolean(), c.row.dirty);
  EXPECT_EQ(doc.at("version_table_exists").boolean(), c.tableExists);
  EXPECT_EQ(doc.at("newest_embedded").integer(), 2);
  std::vector<int64_t> pending, listed;
  // Gathers the pending versions first, because the loop over all versions below looks its own
  // pending entries up in this list.
  for (const JsonValue& p : doc.at("pending").items()) {
    pending.push_back(p.at("version").integer());
    EXPECT_EQ(p.at("file").string(), p.at("version").integer() == 1 ? "00001_a.up.sql" : "00002_b.up.sql");
  }
  for (const JsonValue& v : doc.at("versions").items()) {
    listed.push_back(v.at("version").integer());
    const std::string state = v.at("state").string();
    // The text lists the same version, file and state on one line.
    const std::string file = v.at("file").isNull() ? std::string("-") : v.at("file").string();
    // Ties a JSON entry to a line of the text. For version 1 applied the pattern is (^|\n)1
    // +00001_a\.up\.sql +applied\n. The dots of the file name are escaped since a bare dot would
    // match any character, and " +" allows for the column padding, which depends on the widest
    // entry.
    EXPECT_TRUE(std::regex_search(text.out,
                                  std::regex("(^|\n)" + std::to_string(listed.back()) + " +" +
                                             std::regex_replace(file, std::regex("\\."), "\\.") + " +" + state + "\n")))
        << listed.back() << " " << file << " " << state << " in\n"
        << text.out;
    // A version with the state pending must also be in the separate pending array, so the two
    // parts of the document cannot disagree about it.
    if (state == "pending") {
      EXPECT_NE(std::find(pending.begin(), pending.end(), listed.back()), pending.end());
    }
  }
  // Checks the case's own exit status against the document: 3 must go with pending versions and a
  // clean row. For a dirty row at 1 the list holds 2, but dirty makes the right side false, and
  // the left is false as well since the status is 4.
  EXPECT_EQ(c.gate == 3, !pending.empty() && !c.row.dirty);
  if (c.lockHeld) {
    EXPECT_EQ(doc.at("lock_holder").at("session").string(), "server process 4711");
    EXPECT_EQ(doc.at("lock_holder").at("client").string(), "10.0.0.7");
    EXPECT_EQ(doc.at("lock_holder").at("description").string(),
              "server process 4711 (application kovrin-migrate, client 10.0.0.7, state idle)");
  } else {
    EXPECT_TRUE(doc.at("lock_holder").isNull());
  }
}

// The spacing in the lines is part of the check. Version 2131 widens the first column to four
// characters plus two spaces, so "1" is followed by five spaces. A row beyond the newest version
// gives 0, as nothing is pending; a row at 0 gives 3, as both embedded versions still are.
INSTANTIATE_TEST_SUITE_P(
    Rows, StatusStates,
    ::testing::Values(
        StatusCase{"NoVersion",
                   {},
                   true,
                   false,
                   3,
                   {"1  00001_a.up.sql  pending", "2  00002_b.up.sql  pending", "version row: none",
                    "newest embedded version: 2, pending: 2", "database lock: free"}},
        StatusCase{"NoVersionTable",
                   {},
                   false,
                   false,
                   3,
                   {"1  00001_a.up.sql  pending", "version row: none (no version table yet)"}},
        StatusCase{"AtTheNewest",
                   {2, false},
                   true,
                   false,
                   0,
                   {"2  00002_b.up.sql  applied", "version row: version=2 dirty=false",
                    "newest embedded version: 2, pending: 0"}},
        StatusCase{"DirtyInTheMiddle",
                   {1, true},
                   true,
                   false,
                   4,
                   {"1  00001_a.up.sql  dirty", "2  00002_b.up.sql  pending", "version row: version=1 dirty=true",
                    "the step to 1 did not complete: finish or undo it by hand, then force the last complete "
                    "version (kovrin-migrate help force)"}},
        StatusCase{"FailedBelowTheFirst",
                   {-1, true},
                   true,
                   false,
                   4,
                   {"1  00001_a.up.sql  pending",
                    "version row: version=-1 dirty=true (a step below the first version did not complete)",
                    "the step to no version did not complete: finish or undo it by hand, then force the last "
                    "complete version (kovrin-migrate help force)"}},
        StatusCase{"BeyondTheNewest",
                   {2131, false},
                   true,
                   false,
                   0,
                   {"1     00001_a.up.sql  applied", "2131  -               not embedded",
                    "database version 2131 is beyond the newest embedded version 2: this program is older than the "
                    "schema"}},
        StatusCase{"ForcedOutsideTheSet",
                   {0, false},
                   true,
                   false,
                   3,
                   {"0  -               not embedded", "1  00001_a.up.sql  pending",
                    "version 0 is not in the embedded set: up and down fail until a version of the set is forced"}},
        StatusCase{"LockHeldElsewhere",
                   {1, false},
                   true,
                   true,
                   3,
                   {"database lock held by server process 4711 (application kovrin-migrate, client 10.0.0.7, state "
                    "idle)"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Status, AFailedReadIsAFailedCommand) {
  ProgramRun run = runProgram({"-exit-code", "-dsn=x", "status"}, {1, false}, [](fake::DriverScript& s) {
    // Makes the read of the row fail with the text set on the next line.
    s.failOnCall["read"] = 1;
    s.failureText["read"] = "version table x holds more than one row";
  });
  // A failure gives 1 even with -exit-code, so a script can tell it from pending versions (3) and
  // a dirty row (4).
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(withoutStamps(run.err), "status: version table x holds more than one row\n");
}

TEST(Version, AsJsonTheRowAsItIs) {
  // The expected version is held as text, so that a number and null can be compared the same way.
  // {-1, true} gives null with dirty true, and an empty row gives null with dirty false.
  const std::vector<std::tuple<VersionState, std::string, bool>> cases = {
      {{2, false}, "2", false}, {{1, true}, "1", true}, {{}, "null", false}, {{-1, true}, "null", true}};
  for (const auto& [row, version, dirty] : cases) {
    ProgramRun run = runProgram({"-format=json", "-dsn=x", "version"}, row);
    ASSERT_EQ(run.status, 0) << run.err;
    const JsonValue doc = JsonValue::parse(run.out);
    // Checks the full set of members and their order, so a member added to the document fails
    // here.
    EXPECT_EQ(doc.keys(), (std::vector<std::string>{"version", "dirty", "newest_embedded"}));
    EXPECT_EQ(doc.at("version").isNull() ? "null" : doc.at("version").numberText(), version);
    EXPECT_EQ(doc.at("dirty").boolean(), dirty);
    EXPECT_EQ(doc.at("newest_embedded").integer(), 2);
  }
}

// --- plan -----------------------------------------------------------------------------------

// A plan's statements as the fake's call log writes them: the text, then each parameter.
std::vector<std::string> plannedCalls(const JsonValue& plan) {
  std::vector<std::string> calls;
  for (const JsonValue& statement : plan.at("statements").items()) {
    std::string call = statement.at("text").string();
    // Parameters are joined with single spaces, so a write with the parameters 1 and true becomes
    // "write 1 true", which can be compared directly with an entry of script->calls.
    for (const JsonValue& parameter : statement.at("parameters").items()) call += " " + parameter.string();
    calls.push_back(call);
  }
  return calls;
}

// The lines a run logged, without their stamps.
std::vector<std::string> loggedLines(const std::string& err) {
  std::vector<std::string> lines;
  std::istringstream in(withoutStamps(err));
  // getline gives no extra empty line after the final newline, and an empty log gives an empty
  // list, so the result compares directly with the plan's log array.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct PlanCase {
  const char* name;
  // The command word and its arguments without flags, since the test puts different flags before
  // them for the plan and for the run.
  std::vector<std::string> command;
  VersionState row;
};

class PlanEqualsTheRun : public ::testing::TestWithParam<PlanCase> {};

// The plan of a command lists the calls that command then makes, in order, prints its report and
// its log lines, and ends with its status; making the plan called nothing but the two reads.
TEST_P(PlanEqualsTheRun, StatementsReportLogAndStatus) {
  const PlanCase& c = GetParam();
  // The planned command follows the word plan, so {"down", "2"} becomes plan down 2.
  std::vector<std::string> planArgs = {"-format=json", "-dsn=x", "plan"};
  planArgs.insert(planArgs.end(), c.command.begin(), c.command.end());
  ProgramRun plan = runProgram(planArgs, c.row);
  // The same command carried out from the same starting row; its calls, output, log and status are
  // what the plan is measured by.
  ProgramRun real = runProgram(with(c.command), c.row);

  EXPECT_EQ(plan.opening, migrate::Opening::plan);
  EXPECT_EQ(plan.script->calls, (std::vector<std::string>{"exists", "read"}));
  // The row must be untouched after the plan, even where the real run moves it.
  EXPECT_EQ(plan.script->row.version, c.row.version);
  EXPECT_EQ(plan.script->row.dirty, c.row.dirty);

  const JsonValue doc = JsonValue::parse(plan.out);
  std::vector<std::string> calls = plannedCalls(doc);
  // The plan starts as a run that prepares the version table does: the fake one has it already,
  // so the preparation only looks for it.
  const std::vector<std::string> preparation = {"open", "exists"};
  // Stops the test before the iterators below could run past the end of a shorter list.
  ASSERT_GE(calls.size(), preparation.size());
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 2), preparation);
  // The run's call log does not hold these two preparation calls, so they are dropped before the
  // lists are compared.
  calls.erase(calls.begin(), calls.begin() + 2);
  EXPECT_EQ(calls, real.script->calls);

  // The report must be, byte for byte, what the run wrote to standard output, and the log below
  // what it wrote to standard error without the stamps.
  EXPECT_EQ(doc.at("report").string(), real.out);
  std::vector<std::string> logged;
  for (const JsonValue& line : doc.at("log").items()) logged.push_back(line.string());
  EXPECT_EQ(logged, loggedLines(real.err));
  // A plan ends with the status of the command it describes, so planning a command that would fail
  // is itself a failure.
  EXPECT_EQ(plan.status, real.status);
  if (real.status == 0) {
    EXPECT_TRUE(doc.at("error").isNull());
    EXPECT_EQ(plan.err, "");
  } else {
    // The failure is what the command logged last: its message, and a line of advice after some.
    const std::string error = doc.at("error").string();
    // The number of lines the error takes up: its newlines plus one, so a message with no newline
    // counts as one.
    const auto lines = static_cast<size_t>(std::count(error.begin(), error.end(), '\n')) + 1;
    // Without this the unsigned subtraction below would wrap around when the log is shorter than
    // the error.
    ASSERT_LE(lines, logged.size());
    std::string last;
    // Joins the last lines with a newline between them but none at the end, which is the form the
    // error has in the document.
    for (size_t i = logged.size() - lines; i < logged.size(); ++i) last += (last.empty() ? "" : "\n") + logged[i];
    EXPECT_EQ(error, last);
    EXPECT_EQ(withoutStamps(plan.err), "plan: " + doc.at("command").string() + " would fail: " + error + "\n");
  }
}

// The rows and commands lead into both branches of the test: up on a dirty database ends with
// status 1, down from version 2 with 0. The counts go past what exists (up 7, down 5), and force
// is tried with a real version and with -1.
INSTANTIATE_TEST_SUITE_P(
    Commands, PlanEqualsTheRun,
    ::testing::Values(
        PlanCase{"UpFromNothing", {"up"}, {}}, PlanCase{"UpFromTheFirst", {"up"}, {1, false}},
        PlanCase{"UpWithAnIgnoredCount", {"up", "7"}, {1, false}}, PlanCase{"UpAtTheNewest", {"up"}, {2, false}},
        PlanCase{"UpBeyondTheNewest", {"up"}, {9999, false}}, PlanCase{"UpOnADirtyDatabase", {"up"}, {1, true}},
        PlanCase{"UpFromOutsideTheSet", {"up"}, {0, false}}, PlanCase{"DownOne", {"down"}, {2, false}},
        PlanCase{"DownToNothing", {"down", "2"}, {2, false}}, PlanCase{"DownPastTheFirst", {"down", "5"}, {2, false}},
        PlanCase{"DownWithoutVersion", {"down"}, {}}, PlanCase{"Force", {"force", "1"}, {2, true}},
        PlanCase{"ForceNoVersion", {"force", "-1"}, {-1, true}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Plan, WithoutACommandItPlansUp) {
  ProgramRun bare = runProgram({"-format=json", "-dsn=x", "plan"}, {1, false});
  ProgramRun up = runProgram({"-format=json", "-dsn=x", "plan", "up"}, {1, false});
  EXPECT_EQ(bare.status, 0);
  // The whole documents must be equal, so leaving the command out is the same as naming up, down
  // to the command member.
  EXPECT_EQ(bare.out, up.out);
  EXPECT_EQ(JsonValue::parse(bare.out).at("command").string(), "up");
}

TEST(Plan, AMissingVersionTableIsPlannedToBeCreatedAndStaysMissing) {
  ProgramRun plan =
      runProgram({"-format=json", "-dsn=x", "plan"}, {}, [](fake::DriverScript& s) { s.tableExists = false; });
  ASSERT_EQ(plan.status, 0) << plan.err;
  // The create stands in the plan's statements, but the fake's table must still be missing
  // afterwards.
  EXPECT_FALSE(plan.script->tableExists);
  EXPECT_EQ(plan.script->calls, (std::vector<std::string>{"exists"}));  // no row to read
  const JsonValue doc = JsonValue::parse(plan.out);
  EXPECT_FALSE(doc.at("version_table_exists").boolean());
  const std::vector<std::string> calls = plannedCalls(doc);
  // Only the preparation and the first read are compared; the statements of up itself follow them.
  // The table is looked for again once the lock is held, before the create.
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 7),
            (std::vector<std::string>{"open", "exists", "lock", "exists", "create", "unlock", "read"}));
  // The report is worked out as if each planned step had succeeded, so it shows version 2 although
  // nothing was written.
  EXPECT_EQ(doc.at("report").string(), "schema_migrations: version=2 dirty=false\n");
}

TEST(Plan, TheTextShowsEachOperationWithItsStatements) {
  // The lock is held by another session, yet the plan is still made with status 0; it only says
  // where the command would wait.
  ProgramRun plan = runProgram(with({"plan", "down"}), {2, false}, [](fake::DriverScript& s) {
    s.holder = kovrin::LockHolder{"server process 4711", "", "", "", "idle", ""};
  });
  ASSERT_EQ(plan.status, 0) << plan.err;
  // Each operation is a comment line followed by its statements. The step from 2 to 1 writes
  // version 1 dirty before the file runs and version 1 clean after it, so a failure in between
  // would leave 1 marked dirty. The parameters stand in a comment after the statement.
  EXPECT_EQ(plan.out,
            "-- kovrin-migrate plan: down\n"
            "-- the database: version 2, clean; newest embedded version 2\n"
            "-- database lock held by server process 4711 (state idle): down waits for it where it takes the lock\n"
            "-- down would send these statements in this order, each assumed to succeed; the plan sent none of "
            "its writes\n"
            "\n-- open the session\nopen;\n"
            "\n-- look for the version table\nexists;\n"
            "\n-- take the database lock\nlock;\n"
            "\n-- read the version\nread;\n"
            "\n-- write the version: 1 dirty\nwrite; -- parameters: '1', 'true'\n"
            "\n-- run 00002_b.down.sql\nrun down2\n"
            "\n-- write the version: 1 clean\nwrite; -- parameters: '1', 'false'\n"
            "\n-- release the database lock\nunlock;\n"
            "\n-- read the version\nread;\n"
            "\n"
            "-- down would print: schema_migrations: version=1 dirty=false\n");
}

TEST(Plan, AFailingCommandEndsThePlanWithItsFailure) {
  // No command word follows plan, so up is planned, and the row it would meet is dirty.
  ProgramRun plan = runProgram(with({"plan"}), {1, true});
  EXPECT_EQ(plan.status, 1);
  // Searches for the end part only, as the preparation comes before it. The row is read once
  // before the lock and again under it; the dirty version stops up there, and the lock is released
  // before the failure is shown.
  EXPECT_NE(plan.out.find("\n-- read the version\nread;\n\n-- take the database lock\nlock;\n\n-- read the version\n"
                          "read;\n\n-- release the database lock\nunlock;\n\n"
                          "-- up would log: up: Dirty database version 1. Fix and force version.\n"
                          "-- up would fail (status 1)\n"),
            std::string::npos)
      << plan.out;
  // Two prefixes stand here: the one plan adds, and the "up: " that the command's own log line
  // already carries.
  EXPECT_EQ(withoutStamps(plan.err), "plan: up would fail: up: Dirty database version 1. Fix and force version.\n");
}

// --- refusals before anything opens, and help ------------------------------------------------

TEST(CommandsThatChangeNothing, RefuseABadArgumentOrAFlagBeforeOpening) {
  struct Case {
    std::vector<std::string> args;
    // Compared with the text up to the first newline of standard error; the usage text comes after
    // it.
    std::string firstLine;
  };
  // A word with a leading dash after the command gets the added hint about the order of flags,
  // while a plain extra word does not. In plan force the missing version is reported as an empty
  // one. The flags that a command does not take stand before it here, so they are refused for the
  // command and not for their place.
  const std::vector<Case> cases = {
      {with({"status", "extra"}), "status takes no argument, got \"extra\""},
      {with({"status", "-exit-code"}),
       "status takes no argument, got \"-exit-code\"; flags go before the command word"},
      {with({"status", "--format=json"}),
       "status takes no argument, got \"--format=json\"; flags go before the command word"},
      {with({"plan", "drop"}), "plan: drop cannot be planned: plan takes up, down [N] or force <version>"},
      {with({"plan", "status"}), "plan: status cannot be planned: plan takes up, down [N] or force <version>"},
      {with({"plan", "sideways"}), "plan: unknown command \"sideways\": plan takes up, down [N] or force <version>"},
      {with({"plan", "down", "x"}), "plan: step must be a positive integer, got \"x\""},
      {with({"plan", "force"}), "plan: force: bad version \"\": parsing \"\": invalid syntax"},
      {{"-format=json", "-dsn=x", "up"}, "-format=json is taken by version, status and plan only, not by up"},
      {{"-format=json", "-dsn=x", "drop"}, "-format=json is taken by version, status and plan only, not by drop"},
      {{"-exit-code", "-dsn=x", "version"}, "-exit-code is taken by status only, not by version"},
      {{"-exit-code", "-dsn=x", "plan"}, "-exit-code is taken by status only, not by plan"},
      {{"-format=yaml", "-dsn=x", "status"}, "invalid value \"yaml\" for -format: text | json"},
  };
  for (const Case& c : cases) {
    ProgramRun run = runProgram(c.args);
    // A refused call gives 2, apart from the 1 of a command that started and failed.
    EXPECT_EQ(run.status, 2) << c.firstLine;
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.firstLine);
    EXPECT_NE(run.err.find("Usage: kovrin-migrate"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    // Nothing was opened, so the refusal came from the arguments alone.
    EXPECT_FALSE(run.opened) << c.firstLine;
  }
  // -format=text is what every command prints anyway.
  ProgramRun text = runProgram({"-format=text", "-dsn=x", "up"});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.out, "schema_migrations: version=2 dirty=false\n");
}

TEST(Help, ACommandsUsageWithoutConnecting) {
  struct Case {
    std::vector<std::string> args;
    std::string usageLine;  // the first line
  };
  // Help can be asked for by the word help or by -h, -help or --help after the command, even after
  // further arguments as in plan down --help. It needs no dsn: help status has none.
  const std::vector<Case> cases = {
      {{"help", "status"},
       "Usage: kovrin-migrate -driver=<postgres|mysql> -dsn=<dsn> [-exit-code] [-format=<text|json>] status"},
      {{"status", "-h"},
       "Usage: kovrin-migrate -driver=<postgres|mysql> -dsn=<dsn> [-exit-code] [-format=<text|json>] status"},
      {{"-dsn=x", "plan", "down", "--help"},
       "Usage: kovrin-migrate -driver=<postgres|mysql> -dsn=<dsn> [-format=<text|json>] plan [up | down N | force V]"},
      {{"-dsn=x", "drop", "-help"}, "Usage: kovrin-migrate -driver=<postgres|mysql> -dsn=<dsn> drop"},
      {{"-dsn=x", "force", "-h"}, "Usage: kovrin-migrate -driver=<postgres|mysql> -dsn=<dsn> force <version>"},
      {{"help", "version"}, "Usage: kovrin-migrate -driver=<postgres|mysql> -dsn=<dsn> [-format=<text|json>] version"},
      {{"help", "help"}, "Usage: kovrin-migrate help [command]"},
      {{"help", "-h"}, "Usage: kovrin-migrate help [command]"},
  };
  for (const Case& c : cases) {
    ProgramRun run = runProgram(c.args);
    // Help that was asked for succeeds with 0, but its text still goes to standard error, and
    // standard output stays empty.
    EXPECT_EQ(run.status, 0) << c.usageLine;
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.usageLine);
    EXPECT_GT(std::count(run.err.begin(), run.err.end(), '\n'), 3) << run.err;  // what it does follows
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(run.opened);
  }
  // Only the flags the command reads are listed below its text.
  EXPECT_NE(runProgram({"help", "status"}).err.find("\n  -exit-code\n"), std::string::npos);
  // Here the flag must not occur anywhere in the text, so a bare search is enough.
  EXPECT_EQ(runProgram({"help", "plan"}).err.find("-exit-code"), std::string::npos);
  EXPECT_EQ(runProgram({"help", "up"}).err.find("-format"), std::string::npos);
}

TEST(Help, WithoutACommandTheProgramsUsageAndAnUnknownOneIsRefused) {
  ProgramRun bare = runProgram({"help"});
  EXPECT_EQ(bare.status, 0);
  EXPECT_EQ(bare.err, cli::usageText(unit::dialects()));
  ProgramRun unknown = runProgram({"-dsn=x", "help", "sideways"});
  EXPECT_EQ(unknown.status, 2);
  // The refusal is the message, an empty line and the program's usage, with status 2.
  EXPECT_EQ(unknown.err, "unknown command \"sideways\"\n\n" + cli::usageText(unit::dialects()));
  // The -h wins over the unknown word: the program's usage is printed with 0 and no message about
  // the word.
  ProgramRun afterAnUnknownWord = runProgram({"-dsn=x", "sideways", "-h"});
  EXPECT_EQ(afterAnUnknownWord.status, 0);
  EXPECT_EQ(afterAnUnknownWord.err, cli::usageText(unit::dialects()));
  for (const ProgramRun& run : {bare, unknown, afterAnUnknownWord}) EXPECT_FALSE(run.opened);
}

}  // namespace
