// status and plan against the real servers: a database at a middle version, one marked dirty,
// one beyond the newest version, one without a version table, one whose lock another session
// holds. Both only look: the server's statement log shows no write and no lock, and the schema
// and the version row are as before. A plan lists the statements that its command then sends,
// statement for statement, as the server logs them (the model of the golden transcripts).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "support/json_reader.h"
#include "support/statement_log.h"
#include "support/test_db.h"
#include "support/transcript.h"

namespace kovrin::testing {
namespace {

using Command = std::vector<std::string>;

std::string versionRow(const ScratchDatabase& db) {
  auto rows = db.query("SELECT version, dirty FROM schema_migrations");
  std::string out;
  for (const auto& row : rows) out += row[0].value_or("null") + "/" + row[1].value_or("null") + ";";
  return out;
}

bool versionTableExists(const ScratchDatabase& db) {
  return db.scalar(db.dialect() == Dialect::postgres
                       ? "SELECT count(*) FROM information_schema.tables WHERE table_schema = current_schema() AND "
                         "table_name = 'schema_migrations'"
                       : "SELECT count(*) FROM information_schema.tables WHERE table_schema = DATABASE() AND "
                         "table_name = 'schema_migrations'") == "1";
}

// Rows the tool would not write itself: a dirty mark as a failed step leaves it, a version
// beyond the newest as a newer program leaves it (force refuses a version the set lacks).
const char* const kMarkDirty = "UPDATE schema_migrations SET dirty = true";
const char* const kBeyondTheNewest = "UPDATE schema_migrations SET version = 9999";

// The database as status and plan must leave it.
struct Snapshot {
  bool tableExists = false;
  std::string row, schema;
  bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(const ScratchDatabase& db) {
  Snapshot s;
  s.tableExists = versionTableExists(db);
  if (s.tableExists) s.row = versionRow(db);
  s.schema = db.schemaSnapshot();
  return s;
}

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// Reads only: every statement the server logged is a query that changes nothing and locks nothing.
void expectOnlyReads(const std::vector<LoggedStatement>& logged) {
  for (const LoggedStatement& s : logged) {
    // An error entry is the server's message on a statement, not one.
    if (s.text.empty() || s.kind == "Close stmt" || s.kind == "error") continue;
    const std::string text = upper(s.text);
    EXPECT_TRUE(text.rfind("SELECT ", 0) == 0) << s.kind << " " << s.text;
    for (const char* write : {"PG_ADVISORY_LOCK(", "GET_LOCK(", "INSERT ", "UPDATE ", "DELETE ", "TRUNCATE ", "CREATE ",
                              "DROP ", "SET_CONFIG("})
      EXPECT_EQ(text.find(write), std::string::npos) << s.text;
  }
}

ToolRun run(const ScratchDatabase& db, const Command& flags, const Command& command, const std::string& query = "") {
  Command args = flags;
  args.insert(args.end(), command.begin(), command.end());
  return db.migrate(args, query, 60);
}

std::string pgLiteral(const std::string& value) {
  std::string out = "'";
  for (char c : value) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// A plan's statements as the server logs them: on PostgreSQL a migration text is a simple
// query and everything else goes with its parameters apart (the log writes a boolean parameter
// as t or f); on MySQL the log shows a prepared statement with its parameters filled in, which
// the real run's log below is reduced to as well.
std::vector<LoggedStatement> asLogged(const JsonValue& plan, Dialect dialect) {
  std::vector<LoggedStatement> out;
  for (const JsonValue& statement : plan.at("statements").items()) {
    LoggedStatement s;
    s.session = 1;
    const bool text = statement.at("operation").string() == "migration";
    std::vector<std::string> parameters;
    for (const JsonValue& p : statement.at("parameters").items()) parameters.push_back(p.string());
    if (dialect == Dialect::postgres) {
      s.kind = text ? "query" : "execute";
      s.text = statement.at("text").string();
      for (size_t i = 0; i < parameters.size(); ++i) {
        const std::string& value = parameters[i];
        s.params += (i ? ", $" : "$") + std::to_string(i + 1) + " = " +
                    pgLiteral(value == "true"    ? "t"
                              : value == "false" ? "f"
                                                 : value);
      }
    } else {
      s.kind = "Query";
      s.text = text ? asLogged(dialect, statement.at("text").string()) : statement.at("text").string();
      size_t at = 0;
      for (const std::string& value : parameters) {
        at = s.text.find('?', at);
        if (at == std::string::npos) break;
        s.text.replace(at, 1, "'" + value + "'");
        at += value.size() + 2;
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

// What the real run sent, in the form asLogged gives a plan. On MySQL a statement the tool
// prepares is logged as Prepare, Execute (with the parameters filled in) and Close stmt: the
// Execute line stands for it. A Prepare and Execute without a Close stmt are a migration text's
// own PREPARE and EXECUTE as the server ran them, which the text's Query line already stands for.
std::vector<LoggedStatement> comparable(std::vector<LoggedStatement> logged, Dialect dialect) {
  if (dialect == Dialect::postgres) return logged;
  std::vector<LoggedStatement> out;
  for (size_t i = 0; i < logged.size(); ++i) {
    LoggedStatement& s = logged[i];
    const bool prepared = s.kind == "Prepare" && i + 2 < logged.size() && logged[i + 1].kind == "Execute" &&
                          logged[i + 2].kind == "Close stmt";
    if (prepared) {
      logged[i + 1].kind = "Query";
      out.push_back(std::move(logged[i + 1]));
      i += 2;
    } else if (s.kind == "Query") {
      out.push_back(std::move(s));
    }
  }
  return out;
}

struct Scenario {
  const char* name;  // also of its golden transcript, when it has one
  std::vector<Command> prepare;
  const char* rowChange;  // then run on the version table, when not null
  Command command;
  bool hasGolden = true;
  const char* query = "";  // engine options of the connection string
};

// A golden transcript in the form `comparable` gives a real run's log.
std::string comparableGolden(const std::string& golden, Dialect dialect) {
  if (dialect == Dialect::postgres) return golden;
  std::vector<std::string> lines;
  std::istringstream in(golden);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    const bool prepared = lines[i].rfind("Prepare ", 0) == 0 && i + 2 < lines.size() &&
                          lines[i + 1].rfind("Execute ", 0) == 0 && lines[i + 2] == "Close stmt";
    if (prepared) {
      out += "Query " + lines[i + 1].substr(8) + "\n";
      i += 2;
    } else if (lines[i].rfind("Query ", 0) == 0) {
      out += lines[i] + "\n";
    }
  }
  return out;
}

const Command kUp = {"up"};

// The golden transcripts' scenarios (whose plans are compared with the golden files too), and a
// database marked dirty and one beyond the newest version. A step that fails is left out: the
// plan assumes every statement succeeds.
const Scenario kScenarios[] = {
    {"up_from_nothing", {}, nullptr, kUp},
    {"up_from_middle", {kUp, {"down", "4"}}, nullptr, kUp},
    {"up_at_newest", {kUp}, nullptr, kUp},
    {"up_beyond_newest", {kUp}, kBeyondTheNewest, kUp, false},
    {"up_on_dirty", {kUp, {"down", "2"}}, kMarkDirty, kUp, false},
    {"down_one", {kUp}, nullptr, {"down"}},
    {"down_three", {kUp}, nullptr, {"down", "3"}},
    {"force", {kUp}, nullptr, {"force", "2125"}},
    // 2124's down file is empty: nothing is sent for it.
    {"down_over_empty_file", {kUp, {"down", "7"}}, nullptr, {"down"}},
    {"up_with_table_lock_wait", {kUp, {"down", "2"}}, nullptr, kUp, true, "x-table-lock-wait=200ms"},
};

struct Case {
  Dialect dialect;
  const Scenario* scenario;
};

void PrintTo(const Case& c, std::ostream* os) { *os << dialectName(c.dialect) << " " << c.scenario->name; }

class PlanAgainstTheServer : public ::testing::TestWithParam<Case> {};

TEST_P(PlanAgainstTheServer, WritesNothingAndListsWhatTheCommandThenSends) {
  const auto [dialect, scenario] = GetParam();
  if (auto why = statementLogUnavailable(dialect)) GTEST_SKIP() << *why;
  ScratchDatabase db(dialect);
  for (const Command& step : scenario->prepare) ASSERT_EQ(db.migrate(step).status, 0) << step[0];
  if (scenario->rowChange) db.exec(scenario->rowChange);
  StatementLog log(db);

  const Snapshot before = snapshot(db);
  log.mark();
  Command planCommand = {"plan"};
  planCommand.insert(planCommand.end(), scenario->command.begin(), scenario->command.end());
  ToolRun plan = run(db, {"-format=json"}, planCommand, scenario->query);
  const std::vector<LoggedStatement> sentByPlan = log.take();
  expectOnlyReads(sentByPlan);
  EXPECT_EQ(snapshot(db), before);

  log.mark();
  ToolRun real = db.migrate(scenario->command, scenario->query);
  const std::vector<LoggedStatement> sentByCommand = log.take();

  EXPECT_EQ(plan.status, real.status) << plan.err << "\n" << real.err;
  const JsonValue doc = JsonValue::parse(plan.out);
  const std::string planned = renderTranscript(asLogged(doc, dialect), db);
  EXPECT_EQ(planned, renderTranscript(comparable(sentByCommand, dialect), db));
  if (scenario->hasGolden) {
    const std::string golden = std::string("transcripts/") + dialectName(dialect) + "/" + scenario->name + ".txt";
    EXPECT_EQ(planned, comparableGolden(readGolden(golden), dialect)) << "golden file tests/golden/" << golden;
  }
  EXPECT_EQ(doc.at("report").string(), real.out);
  if (real.status != 0) {
    EXPECT_NE(doc.at("error").string(), "");
  }
}

std::vector<Case> planCases() {
  std::vector<Case> cases;
  for (Dialect d : {Dialect::postgres, Dialect::mysql})
    for (const Scenario& s : kScenarios) cases.push_back({d, &s});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Commands, PlanAgainstTheServer, ::testing::ValuesIn(planCases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(dialectName(info.param.dialect)) + "_" + info.param.scenario->name;
                         });

// The statements on the lease's lock table, in order, as a plan lists them and as a real run
// sends them (MySQL's prepared statements by their Prepare line, which a failed one has alone).
const char* const kLockTable = "schema_migrations_lock";

// The statement that found the lock table missing, just before its creation, is refused before
// it runs (PostgreSQL's parse, MariaDB's prepare): neither server logs it as sent.
std::vector<std::string> lockTableTexts(const JsonValue& plan) {
  std::vector<std::string> out;
  for (const JsonValue& statement : plan.at("statements").items()) {
    const std::string& text = statement.at("text").string();
    if (text.find(kLockTable) == std::string::npos) continue;
    if (text.rfind("CREATE TABLE", 0) == 0 && !out.empty()) out.pop_back();
    out.push_back(text);
  }
  return out;
}

std::vector<std::string> lockTableTexts(const std::vector<LoggedStatement>& logged) {
  std::vector<std::string> out;
  for (const LoggedStatement& s : logged) {
    const bool sent = s.kind == "query" || s.kind == "execute" || s.kind == "Query" || s.kind == "Prepare";
    if (sent && s.text.find(kLockTable) != std::string::npos) out.push_back(s.text);
  }
  return out;
}

class PlanWithTheLease : public ::testing::TestWithParam<Dialect> {};

// A plan with the lease lists what its command then sends on the lock table: the take (the
// table's creation where it is missing), the proof in each version write, the release; the plan
// itself only reads, creates no lock table and takes no lock.
TEST_P(PlanWithTheLease, ListsTheLeaseStatementsOfItsCommandAndTakesNoLease) {
  const Dialect dialect = GetParam();
  if (auto why = statementLogUnavailable(dialect)) GTEST_SKIP() << *why;
  ScratchDatabase db(dialect);
  StatementLog log(db);
  const std::string lease = "x-lock=lease";
  // On a fresh database, then with the lock table in place (left empty by the run before).
  for (const Command& command : {kUp, Command{"down", "3"}}) {
    SCOPED_TRACE(command[0]);
    const Snapshot before = snapshot(db);
    log.mark();
    Command planCommand = {"-format=json", "plan"};
    planCommand.insert(planCommand.end(), command.begin(), command.end());
    ToolRun plan = db.migrate(planCommand, lease, 60);
    expectOnlyReads(log.take());
    EXPECT_EQ(snapshot(db), before);
    ASSERT_EQ(plan.status, 0) << plan.err;
    const std::vector<std::string> planned = lockTableTexts(JsonValue::parse(plan.out));

    log.mark();
    ToolRun real = db.migrate(command, lease, 60);
    ASSERT_EQ(real.status, 0) << real.err;
    const std::vector<std::string> sent = lockTableTexts(log.take());
    EXPECT_EQ(planned, sent);
    // A take, a proof in each of the marks (two for each step), a release.
    const size_t marks = command == kUp ? 2 * 39 : 2 * 3;
    EXPECT_GE(sent.size(), marks + 2);
  }
}

INSTANTIATE_TEST_SUITE_P(Dialects, PlanWithTheLease, ::testing::Values(Dialect::postgres, Dialect::mysql),
                         [](const auto& info) { return std::string(dialectName(info.param)); });

class StatusAgainstTheServer : public ::testing::TestWithParam<Dialect> {};

// Each state of the database, as the text, the JSON document and the exit status tell it.
TEST_P(StatusAgainstTheServer, TellsEachStateAndChangesNothing) {
  const Dialect dialect = GetParam();
  if (auto why = statementLogUnavailable(dialect)) GTEST_SKIP() << *why;
  ScratchDatabase db(dialect);
  StatementLog log(db);
  struct Expected {
    const char* name;
    std::vector<Command> prepare;  // from the state before
    const char* rowChange;
    int gate;             // status -exit-code
    std::string version;  // in the JSON document ("null": none)
    size_t pending;       // versions pending
    std::string rowLine;  // in the text
  };
  const std::vector<Expected> states = {
      {"no version table", {}, nullptr, 3, "null", 39, "version row: none (no version table yet)"},
      {"middle", {kUp, {"down", "4"}}, nullptr, 3, "2127", 4, "version row: version=2127 dirty=false"},
      {"dirty", {}, kMarkDirty, 4, "2127", 4, "version row: version=2127 dirty=true"},
      {"newest", {{"force", "2127"}, kUp}, nullptr, 0, "2131", 0, "version row: version=2131 dirty=false"},
      {"beyond the newest", {}, kBeyondTheNewest, 0, "9999", 0, "version row: version=9999 dirty=false"},
  };
  for (const Expected& state : states) {
    SCOPED_TRACE(state.name);
    for (const Command& step : state.prepare) ASSERT_EQ(db.migrate(step).status, 0) << step[0];
    if (state.rowChange) db.exec(state.rowChange);
    const Snapshot before = snapshot(db);
    log.mark();
    ToolRun text = run(db, {}, {"status"});
    ToolRun gated = run(db, {"-exit-code"}, {"status"});
    ToolRun json = run(db, {"-format=json", "-exit-code"}, {"status"});
    expectOnlyReads(log.take());
    EXPECT_EQ(snapshot(db), before);

    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("\n" + state.rowLine + "\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("pending: " + std::to_string(state.pending) + "\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("\ndatabase lock: free\n"), std::string::npos) << text.out;
    EXPECT_EQ(gated.status, state.gate) << gated.err;
    EXPECT_EQ(gated.out, text.out);
    EXPECT_EQ(json.status, state.gate) << json.err;
    const JsonValue doc = JsonValue::parse(json.out);
    EXPECT_EQ(doc.at("version").isNull() ? "null" : doc.at("version").numberText(), state.version);
    EXPECT_EQ(doc.at("dirty").boolean(), state.rowChange == kMarkDirty);
    EXPECT_EQ(doc.at("version_table_exists").boolean(), before.tableExists);
    EXPECT_EQ(doc.at("newest_embedded").integer(), 2131);
    EXPECT_EQ(doc.at("pending").size(), state.pending);
    if (state.pending > 0) {
      EXPECT_EQ(doc.at("pending")[state.pending - 1].at("version").integer(), 2131);
      EXPECT_EQ(doc.at("pending")[state.pending - 1].at("file").string(), "02131_timestamptz_last_reported_at.up.sql");
    }
    EXPECT_EQ(doc.at("versions").size(), state.version == "9999" ? 40u : 39u);
    EXPECT_TRUE(doc.at("lock_holder").isNull());
  }
}

// Another session holds the database lock: status and plan neither wait for it nor take it, and
// name the holder.
TEST_P(StatusAgainstTheServer, NameTheLockHolderWithoutWaiting) {
  const Dialect dialect = GetParam();
  ScratchDatabase db(dialect);
  ASSERT_EQ(db.migrate(kUp).status, 0);
  HeldConnection holder(db);
  holder.exec(dialect == Dialect::postgres ? "SELECT pg_advisory_lock(" + expectedLockKey(db) + ")"
                                           : "SELECT GET_LOCK('" + expectedLockKey(db) + "', 0)");
  const std::string session = (dialect == Dialect::postgres ? "server process " : "connection ") + holder.sessionId();

  ToolRun text = run(db, {"-exit-code"}, {"status"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("\ndatabase lock held by " + session), std::string::npos) << text.out;
  ToolRun json = run(db, {"-format=json"}, {"status"});
  ASSERT_EQ(json.status, 0) << json.err;
  const JsonValue doc = JsonValue::parse(json.out);
  EXPECT_EQ(doc.at("lock_holder").at("session").string(), session);
  EXPECT_EQ(doc.at("lock_holder").at("description").string().rfind(session, 0), 0u);

  ToolRun plan = run(db, {}, {"plan", "down"});
  EXPECT_EQ(plan.status, 0) << plan.err;
  EXPECT_NE(plan.out.find("\n-- database lock held by " + session), std::string::npos) << plan.out;
  EXPECT_NE(plan.out.find("\n-- run 02131_timestamptz_last_reported_at.down.sql\n"), std::string::npos) << plan.out;
  EXPECT_EQ(versionRow(db), dialect == Dialect::postgres ? "2131/f;" : "2131/0;");
}

// The program itself, with no server to reach: help and a help word after a command print the
// command's usage and connect to nothing (a connection string naming a closed port would fail).
TEST(HelpWithoutAServer, TheCommandsUsageAndStatusZero) {
  const std::string nowhere = "-dsn=postgres://kovrin@127.0.0.1:1/none?connect_timeout=1";
  const std::vector<std::pair<Command, std::string>> cases = {
      {{"help", "plan"}, " plan [up | down N | force V]\n"},
      {{nowhere, "status", "-h"}, " status\n"},
      {{nowhere, "plan", "down", "--help"}, " plan [up | down N | force V]\n"},
      {{"-driver=mysql", "-dsn=root@tcp(127.0.0.1:1)/none", "help", "status"}, " status\n"},
  };
  for (const auto& [args, usageEnd] : cases) {
    ToolRun run = runTool(args, 30);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    const std::string usageLine = run.err.substr(0, run.err.find('\n') + 1);
    EXPECT_EQ(usageLine.rfind("Usage: kovrin-migrate ", 0), 0u) << run.err;
    EXPECT_TRUE(usageLine.size() > usageEnd.size() &&
                usageLine.compare(usageLine.size() - usageEnd.size(), usageEnd.size(), usageEnd) == 0)
        << usageLine;
  }
}

INSTANTIATE_TEST_SUITE_P(Dialects, StatusAgainstTheServer, ::testing::Values(Dialect::postgres, Dialect::mysql),
                         [](const auto& info) { return std::string(dialectName(info.param)); });

}  // namespace
}  // namespace kovrin::testing
