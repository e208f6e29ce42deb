// A run that ends after one of its statements: an `up` over the three newest versions of the
// set from the one below them, or a `down 3` from the newest back over them, is stopped exactly
// after statement k
// (a proxy holds statement k+1 back), then killed with SIGKILL or cut off from the server. The
// version row must be what the dirty protocol predicts for k, and forcing the last fully
// applied version followed by `up` must reach the schema and rows of an uninterrupted run.
// The fault sweep over the recording fake driver covers every point of the protocol; against
// the real servers a few representative stops are enough (see representativeStops).
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "support/embedded_set.h"
#include "support/row_snapshot.h"
#include "support/server_major.h"
#include "support/test_db.h"
#include "support/tool_process.h"
#include "support/wire_proxy.h"

namespace kovrin::testing {
namespace {

enum class Interruption { kill, cut };

struct Row {
  int64_t version;
  bool dirty;
  bool operator==(const Row&) const = default;
};

// One run over the span: its command, where it starts, and the writes of the dirty protocol
// in order (each step's dirty mark, then its clean mark).
struct Span {
  const char* name;
  std::vector<std::string> command;
  Row start;
  std::vector<Row> writes;
};

// The span: the four newest versions of the set (read when the tests run, after the
// embedded set is there).
const std::vector<int64_t>& spanVersions() {
  static const std::vector<int64_t> versions = kovrin::testing::lastVersions(4);
  return versions;
}

const Span& upSpan() {
  static const Span span = [] {
    const auto& v = spanVersions();
    return Span{"up",
                {"up"},
                {v[0], false},
                {{v[1], true}, {v[1], false}, {v[2], true}, {v[2], false}, {v[3], true}, {v[3], false}}};
  }();
  return span;
}

const Span& downSpan() {
  static const Span span = [] {
    const auto& v = spanVersions();
    return Span{"down",
                {"down", "3"},
                {v[3], false},
                {{v[2], true}, {v[2], false}, {v[1], true}, {v[1], false}, {v[0], true}, {v[0], false}}};
  }();
  return span;
}

struct Case {
  Dialect dialect;
  const Span& (*span)();  // upSpan or downSpan
  Interruption how;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << dialectName(c.dialect) << " " << c.span().name << (c.how == Interruption::kill ? " kill" : " cut");
}

std::ostream& operator<<(std::ostream& os, const std::optional<Row>& r) {
  if (!r) return os << "(no row)";
  return os << "(" << r->version << ", " << (r->dirty ? "dirty" : "clean") << ")";
}

const std::string kStatementClose = "#25";  // MySQL COM_STMT_CLOSE

// The version before (-1) or after (+1) v in the span.
int64_t neighbour(int64_t v, int direction) {
  for (size_t i = 0; i < spanVersions().size(); ++i) {
    if (spanVersions()[i] != v) continue;
    if ((direction < 0 && i == 0) || (direction > 0 && i + 1 == spanVersions().size())) break;
    return spanVersions()[i + direction];
  }
  throw std::logic_error("no neighbour in the span");
}

std::optional<Row> versionRow(const ScratchDatabase& db) {
  auto rows = db.query("SELECT version, dirty FROM schema_migrations");
  if (rows.empty()) return std::nullopt;
  const std::string& dirty = *rows[0][1];
  return Row{std::stoll(*rows[0][0]), dirty == "t" || dirty == "1"};
}

// What the protocol predicts once the first k statements have run: the row of the last
// committed write, and whether the migration text of a dirty target has run.
struct Prediction {
  Row row;
  bool textRan;
};

// The commits of one statement the client sent: a COMMIT, or a batch of version marks sent as
// one multi-statement text ("...; COMMIT; ...; COMMIT").
long commitsIn(const std::string& statement) {
  if (statement == "COMMIT") return 1;
  long n = 0;
  for (size_t at = statement.find("; COMMIT"); at != std::string::npos; at = statement.find("; COMMIT", at + 1)) ++n;
  return n;
}

Prediction predict(const Span& run, const std::vector<std::string>& statements, size_t k) {
  Prediction p{run.start, false};
  size_t commits = 0;
  bool afterDirtyCommit = false;
  for (size_t i = 0; i < k; ++i) {
    const std::string& s = statements[i];
    const long n = commitsIn(s);
    if (afterDirtyCommit && n == 0) p.textRan = true;  // the first statement after a dirty mark is the text
    afterDirtyCommit = false;
    for (long c = 0; c < n; ++c) {
      p.row = run.writes.at(commits++);
      p.textRan = false;
      afterDirtyCommit = p.row.dirty;
    }
  }
  return p;
}

long commitsOf(const std::vector<std::string>& statements) {
  long n = 0;
  for (const auto& s : statements) n += commitsIn(s);
  return n;
}

// The stops worth a real server: before anything is sent, just before and just after the first
// dirty mark's commit, right after the first migration text, just before and after the commit
// that carries the first clean mark, after the last clean mark's commit, and before the last
// statement.
std::vector<size_t> representativeStops(const std::vector<std::string>& statements) {
  std::vector<size_t> commits;
  for (size_t i = 0; i < statements.size(); ++i)
    if (commitsIn(statements[i]) > 0) commits.push_back(i);
  std::vector<size_t> stops = {0, statements.size() - 1};
  if (!commits.empty()) {
    const size_t firstDirty = commits.front();
    stops.insert(stops.end(), {firstDirty, firstDirty + 1, firstDirty + 2, commits.back() + 1});
  }
  if (commits.size() > 1) stops.insert(stops.end(), {commits[1], commits[1] + 1});
  std::sort(stops.begin(), stops.end());
  stops.erase(std::unique(stops.begin(), stops.end()), stops.end());
  stops.erase(std::remove_if(stops.begin(), stops.end(), [&](size_t k) { return k >= statements.size(); }),
              stops.end());
  return stops;
}

struct Reference {
  std::string schema, rows;
};

class KillPointMatrix : public ::testing::TestWithParam<Case> {};

TEST_P(KillPointMatrix, EveryStopLeavesThePredictedRowAndRecovers) {
  const auto [dialect, span, how] = GetParam();
  const Span& run = span();
  ScratchDatabase db(dialect);
  std::string host;
  int port = 0;
  if (!serverAddress(db, host, port)) GTEST_SKIP() << "the test server is not reached over TCP";
  const std::vector<std::string> driver = {std::string("-driver=") + dialectName(dialect)};
  auto through = [&](const WireProxy& proxy) {
    std::vector<std::string> args = {driver[0], "-dsn=" + dsnThrough(db, proxy)};
    args.insert(args.end(), run.command.begin(), run.command.end());
    return args;
  };

  ASSERT_EQ(db.migrate({"up"}).status, 0);
  const Reference finished{db.schemaSnapshot(), rowSnapshot(db, Ids::leftOut)};
  // Both ends of the span; a run over it starts at one of them.
  auto toStart = [&] {
    if (run.start.version == spanVersions()[0]) {
      auto down = db.migrate({"down", "3"});
      ASSERT_EQ(down.status, 0) << down.err;
    }
    ASSERT_EQ(versionRow(db), std::optional<Row>(run.start));
  };
  toStart();
  const Reference started{db.schemaSnapshot(), rowSnapshot(db, Ids::leftOut)};

  // The uninterrupted run through the proxy gives the statements to stop between.
  std::vector<std::string> statements;
  {
    WireProxy proxy(dialect, host, port);
    auto whole = ToolProcess(through(proxy)).wait();
    ASSERT_EQ(whole.status, 0) << whole.err;
    statements = proxy.statements();
    ASSERT_EQ(proxy.connections(), dialect == Dialect::postgres ? testServerRow(db).connectionsPerRun : 1u);
  }
  ASSERT_EQ(commitsOf(statements), static_cast<long>(run.writes.size()));
  ASSERT_EQ(versionRow(db), std::optional<Row>(run.writes.back()));
  ASSERT_EQ(db.migrate({"up"}).status, 0);
  toStart();

  for (size_t k : representativeStops(statements)) {
    SCOPED_TRACE("stopped after statement " + std::to_string(k) + ", before: " + statements[k].substr(0, 80));
    {
      WireProxy proxy(dialect, host, port);
      proxy.holdAfter(k);
      ToolProcess tool(through(proxy));
      ASSERT_TRUE(proxy.waitHeld(60)) << "the run never reached statement " << k + 1;
      ASSERT_EQ(proxy.statements(), std::vector<std::string>(statements.begin(), statements.begin() + k));
      // The last statement of a MySQL run releases the report's prepared statement, which the
      // server does not answer: holding it back does not stop the client, which ends normally.
      const bool mayFinish = k + 1 == statements.size() && statements[k] == kStatementClose;
      if (how == Interruption::kill) {
        tool.kill(SIGKILL);
        auto ended = tool.wait();
        if (!(mayFinish && ended.status == 0)) {
          EXPECT_EQ(ended.status, 128 + SIGKILL);
        }
        proxy.cut();
      } else {
        proxy.cut();
        auto ended = tool.wait();
        // A lost connection is a failed command or a session that could not be opened, never a crash.
        if (!(mayFinish && ended.status == 0)) {
          EXPECT_TRUE(ended.status == 1 || ended.status == 2) << "status " << ended.status << ": " << ended.err;
          EXPECT_FALSE(ended.err.empty());
        }
      }
    }  // the proxy's end closes what is left of the connection

    const Prediction p = predict(run, statements, k);
    ASSERT_EQ(versionRow(db), std::optional<Row>(p.row));
    if (p.row == run.start) {
      EXPECT_EQ(db.schemaSnapshot(), started.schema);
      EXPECT_EQ(rowSnapshot(db, Ids::leftOut), started.rows);
    }

    // A dirty target whose text has not run: the database is still where the step started.
    const int64_t applied = p.row.dirty && !p.textRan
                                ? neighbour(p.row.version, run.start.version == spanVersions()[0] ? -1 : +1)
                                : p.row.version;
    auto force = db.migrate({"force", std::to_string(applied)});
    ASSERT_EQ(force.status, 0) << force.err;
    auto up = db.migrate({"up"});
    ASSERT_EQ(up.status, 0) << up.err;
    ASSERT_EQ(db.schemaSnapshot(), finished.schema);
    ASSERT_EQ(rowSnapshot(db, Ids::leftOut), finished.rows);
    toStart();
  }
}

std::vector<Case> allCases() {
  std::vector<Case> cases;
  for (Dialect d : {Dialect::postgres, Dialect::mysql})
    for (const auto r : {&upSpan, &downSpan})
      for (Interruption how : {Interruption::kill, Interruption::cut}) cases.push_back({d, r, how});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(ThreeVersions, KillPointMatrix, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(dialectName(info.param.dialect)) + "_" + info.param.span().name +
                                  (info.param.how == Interruption::kill ? "_sigkill" : "_connection_cut");
                         });

}  // namespace
}  // namespace kovrin::testing
