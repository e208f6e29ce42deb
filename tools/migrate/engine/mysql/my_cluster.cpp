#include "engine/mysql/my_cluster.h"

#include "engine/mysql/my_queries.h"
#include "engine/shared/text_codec.h"

namespace kovrin::mysql {

namespace {

// ER_LOCK_DEADLOCK: a local deadlock, and how Galera reports a transaction that lost
// certification or was aborted by a replicated one.
constexpr unsigned lockDeadlock = 1213;

}  // namespace

Cluster detectCluster(Connection& conn) {
  auto rows = conn.select(sql::clusterState);
  if (!rows.ok() || rows.value.empty() || rows.value[0].size() < 2) return {};
  const Row& row = rows.value[0];
  if (!row[0] || *row[0] != "1" || !row[1]) return {};
  auto size = codec::parseInt(*row[1]);
  if (!size.ok() || size.value < 1) return {};
  return Cluster{true, size.value};
}

std::string clusterNotice(const Cluster& cluster) {
  return "Galera cluster of " + std::to_string(cluster.size) + (cluster.size == 1 ? " node" : " nodes") +
         ": the database lock holds on this node only; send every migration run to the same node";
}

Error withClusterConflictHint(const Error& failure, unsigned number, const Cluster& cluster) {
  if (!failure || !cluster.detected || number != lockDeadlock) return failure;
  return Error::ofKind(failure.text() + "\nlikely cause: a concurrent run on another node of the Galera cluster",
                       failure);
}

}  // namespace kovrin::mysql
