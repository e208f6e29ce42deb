// Runs of the tool on the scratch three-node Galera cluster: what one run does there, compared
// with a single server, and what two runs on two nodes at once show the operator.
#include "support/galera_cluster.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <regex>
#include <sstream>

#include "engine/shared/lock_key.h"
#include "support/embedded_set.h"
#include "support/reliability_support.h"
#include "support/row_snapshot.h"
#include "support/test_db.h"

namespace kovrin::testing {
namespace {

// What a run says once on a cluster, and what a failure of it carries, for each lock it takes.
struct LockWords {
  const char* query;  // the lock's options in the connection string
  std::string notice;
  std::string conflictHint;  // after a deadlock or lost certification
  std::string advice;        // after any other failure; empty: none
};
const LockWords namedLock{
    "",
    "Galera cluster of 3 nodes: the database lock holds on this node only; send every migration run to the same node, "
    "or keep runs apart across the nodes with x-lock=lease",
    "likely cause: a concurrent run on another node of the Galera cluster",
    "on a Galera cluster the database lock holds on one node only: a run under way on another node may have caused "
    "this; check `version` once every run has ended (x-lock=lease keeps runs apart across the nodes)"};
const LockWords noLock{
    "x-no-lock=true",
    "Galera cluster of 3 nodes: x-no-lock=true keeps no runs apart, on this node or another; run one migration at a "
    "time, or keep runs apart across the nodes with x-lock=lease",
    "likely cause: a concurrent run, on this node or another (x-no-lock=true keeps no runs apart)",
    "x-no-lock=true keeps no runs apart: a run under way at the same time, on this node or another, may have caused "
    "this; check `version` once every run has ended"};
const LockWords lease{"x-lock=lease&x-lock-lease=5s",
                      "Galera cluster of 3 nodes: x-lock=lease keeps runs apart across the nodes; the run's reads wait "
                      "for what the cluster committed",
                      "", ""};
const std::string& clusterNotice = namedLock.notice;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

int countNotices(const std::string& err, const std::string& notice = clusterNotice) {
  int n = 0;
  for (const auto& line : lines(err))
    if (line.size() >= notice.size() && line.compare(line.size() - notice.size(), std::string::npos, notice) == 0) ++n;
  return n;
}

// The line after the first that holds `text`; empty when there is none.
std::string lineAfter(const std::string& err, const std::string& text) {
  const auto all = lines(err);
  for (size_t i = 0; i + 1 < all.size(); ++i)
    if (all[i].find(text) != std::string::npos) return all[i + 1];
  return "";
}

std::vector<std::string> column(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r[0].value_or("NULL"));
  return out;
}

class GaleraCluster : public ::testing::Test {
 protected:
  std::vector<std::string> nodes = galeraNodes();
};

TEST_F(GaleraCluster, OneUpBuildsTheSameSchemaAsASingleServer) {
  ScratchDatabase single(Dialect::mysql);
  ScratchDatabase cluster(Dialect::mysql, nodes[0]);
  auto onSingle = single.migrate({"up"});
  ASSERT_EQ(onSingle.status, 0) << onSingle.err;
  EXPECT_EQ(countNotices(onSingle.err), 0) << onSingle.err;
  auto onCluster = runTool(migrateArgsOnNode(cluster, nodes[0], {"up"}));
  ASSERT_EQ(onCluster.status, 0) << onCluster.err;
  EXPECT_EQ(countNotices(onCluster.err), 1) << onCluster.err;

  EXPECT_EQ(cluster.schemaSnapshot(), single.schemaSnapshot());
  // Every node has the result, once it has applied what the cluster committed: a causality
  // wait on the third node ends when it has (a node applies the others' writes a moment later).
  {
    NodeConnection third(nodes[2], cluster.name(), "kovrin-test");
    third.query("SET SESSION wsrep_sync_wait = 1");
    third.query("SELECT 1");
  }
  auto onThird = runTool(migrateArgsOnNode(cluster, nodes[2], {"version"}));
  EXPECT_EQ(onThird.status, 0) << onThird.err;
  EXPECT_EQ(onThird.out, "version=" + kovrin::testing::newest() + " dirty=false\n");

  // The seeded rows hold the same values; only the ids that the server generates differ.
  fixRandomValues(single);
  fixRandomValues(cluster);
  EXPECT_EQ(rowSnapshot(cluster, Ids::leftOut), rowSnapshot(single, Ids::leftOut));
  const std::string byKey = "SELECT `id` FROM `system` ORDER BY `category`, `key`";
  const auto singleIds = column(single.query(byKey));
  const auto clusterIds = column(cluster.query(byKey));
  ASSERT_EQ(clusterIds.size(), singleIds.size());
  const int step = std::stoi(*cluster.scalar("SELECT @@auto_increment_increment"));
  const int offset = std::stoi(*cluster.scalar("SELECT @@auto_increment_offset"));
  EXPECT_EQ(step, 3);
  int generated = 0;
  for (size_t i = 0; i < singleIds.size(); ++i) {
    const int mine = std::stoi(singleIds[i]), theirs = std::stoi(clusterIds[i]);
    if (mine <= 43) {
      EXPECT_EQ(theirs, mine) << "explicit id " << mine;  // the baseline's rows carry their ids
    } else {
      ++generated;
      EXPECT_EQ(theirs % step, offset % step) << "generated id " << theirs << " in place of " << mine;
      EXPECT_GT(theirs, 43);
    }
  }
  EXPECT_EQ(generated, 10);  // the settings that later versions add
  EXPECT_NE(clusterIds, singleIds);
}

// Two runs on two nodes at once: neither lock sees the other. Whatever the interleaving, each run
// says once that runs must go to one node, every failure carries what may have caused it (a
// replication conflict its likely cause), and both runs end. Without the lock nothing says
// "another node": the runs meet on one node as well.
class ConcurrentRunsOnTwoNodes : public GaleraCluster, public ::testing::WithParamInterface<const LockWords*> {};

TEST_P(ConcurrentRunsOnTwoNodes, ShowTheClusterNoticeAndNameWhatMayHaveCausedEachFailure) {
  const LockWords& words = *GetParam();
  ScratchDatabase db(Dialect::mysql, nodes[0]);
  // The second node knows the scratch database once it has applied the cluster's writes: a
  // causality wait there ends when it has.
  {
    NodeConnection second(nodes[1], "mysql", "kovrin-test");
    second.query("SET SESSION wsrep_sync_wait = 1");
    ASSERT_EQ(
        second.query("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = '" + db.name() + "'")[0][0],
        "1");
  }
  auto first =
      std::async(std::launch::async, [&] { return runTool(migrateArgsOnNode(db, nodes[0], {"up"}, words.query)); });
  auto second =
      std::async(std::launch::async, [&] { return runTool(migrateArgsOnNode(db, nodes[1], {"up"}, words.query)); });
  const ToolRun runs[] = {first.get(), second.get()};
  int succeeded = 0;
  for (const auto& run : runs) {
    EXPECT_TRUE(run.status == 0 || run.status == 1) << run.status << "\n" << run.err;
    EXPECT_EQ(countNotices(run.err, words.notice), 1) << run.err;
    if (run.status == 0) ++succeeded;
    const auto errLines = lines(run.err);
    for (size_t i = 0; i < errLines.size(); ++i) {
      if (errLines[i].find("Deadlock found when trying to get lock") == std::string::npos) continue;
      ASSERT_LT(i + 1, errLines.size()) << run.err;
      EXPECT_EQ(errLines[i + 1], words.conflictHint) << run.err;
    }
    if (run.status == 1) {
      EXPECT_TRUE(run.err.find(words.conflictHint) != std::string::npos ||
                  run.err.find(words.advice) != std::string::npos)
          << "a failure without what may have caused it:\n"
          << run.err;
    }
    if (&words == &noLock) {
      EXPECT_EQ(run.err.find("another node"), std::string::npos) << run.err;
    }
    std::cout << "run ended with status " << run.status << ":\n" << run.err.substr(0, 2000) << "\n";
  }
  // Nothing is left waiting: a third run on the third node answers at once.
  auto after = runTool(migrateArgsOnNode(db, nodes[2], {"version"}, words.query), 60);
  EXPECT_NE(after.status, -1) << after.err;
  std::cout << succeeded << " of 2 runs succeeded; then the version table says: " << after.out << after.err << "\n";
}

INSTANTIATE_TEST_SUITE_P(LockOnAndOff, ConcurrentRunsOnTwoNodes, ::testing::Values(&namedLock, &noLock),
                         [](const auto& info) { return std::string(*info.param->query ? "WithoutLock" : "WithLock"); });

// The refusal of a dirty version, which a run may read from another node's run under way, says
// what may have caused it, as every failure on a cluster does; with the lease nothing needs
// saying.
TEST_F(GaleraCluster, ADirtyRefusalSaysWhatMayHaveCausedItForTheLockTaken) {
  for (const LockWords* words : {&namedLock, &noLock, &lease}) {
    ScratchDatabase db(Dialect::mysql, nodes[0]);
    db.exec(
        "CREATE TABLE schema_migrations (version bigint not null primary key, dirty boolean not null);"
        "INSERT INTO schema_migrations VALUES (2121, 1)");
    auto run = runTool(migrateArgsOnNode(db, nodes[0], {"up"}, words->query));
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(
        lineAfter(reliability::withoutLogPrefix(run.err), "up: Dirty database version 2121. Fix and force version."),
        words->advice)
        << words->query << "\n"
        << run.err;
    EXPECT_EQ(countNotices(run.err, words->notice), 1) << run.err;
  }
}

// With the lease, runs on all three nodes at once are kept apart: one applies every version, the
// others wait, take the lease after it and find nothing to do. No text runs twice (each version's
// dirty mark, which goes before its text, is written once: a trigger on the node that writes it
// logs each row into a table the cluster replicates), and every node ends at the newest version,
// clean, with no lease left. Every other trial starts from a database with nothing in it at all.
TEST_F(GaleraCluster, RunsWithTheLeaseOnAllThreeNodesApplyEachTextOnceAndAllSucceed) {
  constexpr int kTrials = 4;
  const std::string report = "schema_migrations: version=" + newest() + " dirty=false\n";
  for (int trial = 0; trial < kTrials; ++trial) {
    ScratchDatabase db(Dialect::mysql, nodes[0]);
    const bool recorded = trial % 2 == 0;
    if (recorded)
      db.exec(
          "CREATE TABLE schema_migrations (version bigint not null primary key, dirty boolean not null);"
          "CREATE TABLE write_log (id bigint NOT NULL AUTO_INCREMENT PRIMARY KEY, version bigint NOT NULL, "
          "dirty boolean NOT NULL);"
          "CREATE TRIGGER log_version_write AFTER INSERT ON schema_migrations FOR EACH ROW "
          "INSERT INTO write_log (version, dirty) VALUES (NEW.version, NEW.dirty)");
    // Every node knows the database (and the recording) before the runs start.
    for (const auto& node : nodes) {
      NodeConnection on(node, "mysql", "kovrin-test");
      on.query("SET SESSION wsrep_sync_wait = 1");
      on.query("SELECT 1");
    }
    std::vector<std::future<ToolRun>> runs;
    for (const auto& node : nodes)
      runs.push_back(std::async(std::launch::async,
                                [&, node] { return runTool(migrateArgsOnNode(db, node, {"up"}, lease.query), 180); }));
    for (auto& run : runs) {
      const ToolRun end = run.get();
      EXPECT_EQ(end.status, 0) << "trial " << trial << ":\n" << end.err;
      EXPECT_EQ(end.out, report) << "trial " << trial;
      EXPECT_EQ(countNotices(end.err, lease.notice), 1) << end.err;
    }
    for (const auto& node : nodes) {
      NodeConnection on(node, db.name(), "kovrin-test");
      on.query("SET SESSION wsrep_sync_wait = 1");
      const auto rows = on.query("SELECT CONCAT(version, '/', dirty) FROM schema_migrations");
      ASSERT_EQ(rows.size(), 1u) << "trial " << trial << " on " << node;
      EXPECT_EQ(rows[0][0], newest() + "/0") << "trial " << trial << " on " << node;
      EXPECT_EQ(on.query("SELECT COUNT(*) FROM schema_migrations_lock")[0][0], "0") << "trial " << trial;
    }
    if (!recorded) continue;
    std::map<std::string, int> marks;
    for (const auto& row : db.query("SELECT version FROM write_log WHERE dirty")) ++marks[row[0].value_or("")];
    EXPECT_EQ(marks.size(), versionCount()) << "trial " << trial;
    for (const auto& [version, count] : marks)
      EXPECT_EQ(count, 1) << "trial " << trial << ": the text of version " << version << " ran " << count << " times";
  }
}

// The named lock of one node is invisible on another; on its own node it names its holder.
TEST_F(GaleraCluster, LockHeldOnOneNodeIsNamedThereAndUnseenOnAnother) {
  ScratchDatabase db(Dialect::mysql, nodes[0]);
  ASSERT_EQ(runTool(migrateArgsOnNode(db, nodes[0], {"version"})).status, 0);
  NodeConnection holder(nodes[0], db.name(), "deploy-job");
  holder.query("SELECT GET_LOCK('" + mysqlLockKey(db.name(), "schema_migrations") + "', 0)");

  // force takes the lock (version, which reads without it, would answer on either node).
  auto elsewhere = runTool(migrateArgsOnNode(db, nodes[1], {"force", "-1"}), 60);
  EXPECT_EQ(elsewhere.status, 0) << elsewhere.err;

  auto here = runTool(migrateArgsOnNode(db, nodes[0], {"force", "-1"}), 60);
  EXPECT_EQ(here.status, 1) << here.err;
  const auto errLines = lines(here.err);
  auto at = std::find_if(errLines.begin(), errLines.end(),
                         [](const std::string& l) { return l.find("can't acquire lock") != std::string::npos; });
  ASSERT_NE(at, errLines.end()) << here.err;
  EXPECT_NE(at->find("force -1: can't acquire lock"), std::string::npos) << here.err;
  ASSERT_NE(at + 1, errLines.end()) << here.err;
  // performance_schema is on on the nodes: the holder's program_name is known.
  const std::regex holderLine("database lock held by connection " + std::to_string(holder.threadId()) +
                              R"( \(application deploy-job, client root@127\.0\.0\.1:[0-9]+, )"
                              R"(since [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\+00, state Sleep\))");
  EXPECT_TRUE(std::regex_match(*(at + 1), holderLine)) << here.err;
}

}  // namespace
}  // namespace kovrin::testing
