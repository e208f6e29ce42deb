// Runs of the tool on the scratch three-node Galera cluster: what one run does there, compared
// with a single server, and what two runs on two nodes at once show the operator.
#include "support/galera_cluster.h"

#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <sstream>

#include "engine/shared/lock_key.h"
#include "support/embedded_set.h"
#include "support/row_snapshot.h"
#include "support/test_db.h"

namespace kovrin::testing {
namespace {

const std::string clusterNotice =
    "Galera cluster of 3 nodes: the database lock holds on this node only; send every migration run to the same node";
const std::string conflictHint = "likely cause: a concurrent run on another node of the Galera cluster";

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

int countNotices(const std::string& err) {
  int n = 0;
  for (const auto& line : lines(err))
    if (line.size() >= clusterNotice.size() &&
        line.compare(line.size() - clusterNotice.size(), std::string::npos, clusterNotice) == 0)
      ++n;
  return n;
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
// says once that runs must go to one node, a replication conflict carries the likely cause, and
// both runs end.
class ConcurrentRunsOnTwoNodes : public GaleraCluster, public ::testing::WithParamInterface<const char*> {};

TEST_P(ConcurrentRunsOnTwoNodes, ShowTheClusterNoticeAndNameConflicts) {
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
      std::async(std::launch::async, [&] { return runTool(migrateArgsOnNode(db, nodes[0], {"up"}, GetParam())); });
  auto second =
      std::async(std::launch::async, [&] { return runTool(migrateArgsOnNode(db, nodes[1], {"up"}, GetParam())); });
  const ToolRun runs[] = {first.get(), second.get()};
  int succeeded = 0;
  for (const auto& run : runs) {
    EXPECT_TRUE(run.status == 0 || run.status == 1) << run.status << "\n" << run.err;
    EXPECT_EQ(countNotices(run.err), 1) << run.err;
    if (run.status == 0) ++succeeded;
    const auto errLines = lines(run.err);
    for (size_t i = 0; i < errLines.size(); ++i) {
      if (errLines[i].find("Deadlock found when trying to get lock") == std::string::npos) continue;
      ASSERT_LT(i + 1, errLines.size()) << run.err;
      EXPECT_EQ(errLines[i + 1], conflictHint) << run.err;
    }
    std::cout << "run ended with status " << run.status << ":\n" << run.err.substr(0, 2000) << "\n";
  }
  // Nothing is left waiting: a third run on the third node answers at once.
  auto after = runTool(migrateArgsOnNode(db, nodes[2], {"version"}, GetParam()), 60);
  EXPECT_NE(after.status, -1) << after.err;
  std::cout << succeeded << " of 2 runs succeeded; then the version table says: " << after.out << after.err << "\n";
}

INSTANTIATE_TEST_SUITE_P(LockOnAndOff, ConcurrentRunsOnTwoNodes, ::testing::Values("", "x-no-lock=true"),
                         [](const auto& info) { return std::string(*info.param ? "WithoutLock" : "WithLock"); });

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
