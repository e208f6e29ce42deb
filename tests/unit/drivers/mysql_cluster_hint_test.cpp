// The second line that a replication conflict on a Galera cluster carries.
#include <gtest/gtest.h>

#include "engine/mysql/my_cluster.h"

namespace kovrin::mysql {
namespace {

TEST(ClusterConflictHint, OnlyADeadlockOnADetectedClusterGetsTheLikelyCause) {
  const Cluster cluster{true, 3}, single{};
  const Error commit = Error::make("transaction commit failed in line 0: COMMIT (details: Deadlock found)");
  const std::string hinted = commit.text() + "\nlikely cause: a concurrent run on another node of the Galera cluster";
  struct Case {
    const Cluster& where;
    unsigned number;
    std::string text;
  } cases[] = {
      {cluster, 1213, hinted},         // deadlock or lost certification
      {single, 1213, commit.text()},   // a deadlock on one server has other causes
      {cluster, 1062, commit.text()},  // a duplicate key is no conflict between nodes
      {cluster, 0, commit.text()},
  };
  for (const auto& c : cases) {
    const Error e = withClusterConflictHint(commit, c.number, c.where);
    EXPECT_EQ(e.text(), c.text) << c.number;
    EXPECT_TRUE(e.is(commit)) << c.number;
  }
  EXPECT_FALSE(withClusterConflictHint(Error{}, 1213, cluster));
}

}  // namespace
}  // namespace kovrin::mysql
