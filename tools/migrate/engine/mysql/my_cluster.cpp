/*
 * Finds out whether the session is on a Galera cluster and words what the operator is told about
 * it. detectCluster() fills a Cluster, including the kind of lock in use, and the other functions
 * choose their text from that value alone, without asking the server again. The hint and the
 * advice share a marker text, so one failure does not get both.
 */
#include "engine/mysql/my_cluster.h"

#include "engine/mysql/my_queries.h"
#include "engine/shared/text_codec.h"

namespace kovrin::mysql {

namespace {

// ER_LOCK_DEADLOCK: a local deadlock, and how Galera reports a transaction that lost
// certification or was aborted by a replicated one.
constexpr unsigned lockDeadlock = 1213;

// withClusterConflictHint() writes this at the start of a line and clusterAdvice() searches for it
// there, so both must use the same text.
constexpr const char* kLikelyCause = "likely cause: ";

std::string conflictCause(ClusterLock lock) {
  switch (lock) {
    case ClusterLock::named:
      return "a concurrent run on another node of the Galera cluster";
    case ClusterLock::none:
      return "a concurrent run, on this node or another (x-no-lock=true keeps no runs apart)";
    case ClusterLock::lease:
      break;
  }
  return "a concurrent write of the same rows on another node of the Galera cluster (another run that took the "
         "lease over, or a writer besides the tool)";
}

}  // namespace

// Whatever keeps the answer from being clear, a failed query included, gives the default Cluster
// with detected false. A row of "1" and "3" gives a cluster of 3 nodes; "0" and "3", or "1" and
// NULL, give none.
Cluster detectCluster(Connection& conn, ClusterLock lock) {
  auto rows = conn.select(sql::clusterState);
  if (!rows.ok() || rows.value.empty() || rows.value[0].size() < 2) return {};
  const Row& row = rows.value[0];
  if (!row[0] || *row[0] != "1" || !row[1]) return {};
  auto size = codec::parseInt(*row[1]);
  if (!size.ok() || size.value < 1) return {};
  return Cluster{true, size.value, lock};
}

std::string clusterNotice(const Cluster& cluster) {
  const std::string of =
      "Galera cluster of " + std::to_string(cluster.size) + (cluster.size == 1 ? " node" : " nodes") + ": ";
  switch (cluster.lock) {
    case ClusterLock::named:
      return of +
             "the database lock holds on this node only; send every migration run to the same node, or keep runs "
             "apart across the nodes with x-lock=lease";
    case ClusterLock::none:
      return of +
             "x-no-lock=true keeps no runs apart, on this node or another; run one migration at a time, or keep "
             "runs apart across the nodes with x-lock=lease";
    case ClusterLock::lease:
      break;
  }
  return of + "x-lock=lease keeps runs apart across the nodes; the run's reads wait for what the cluster committed";
}

Error withClusterConflictHint(const Error& failure, unsigned number, const Cluster& cluster) {
  if (!failure || !cluster.detected || number != lockDeadlock) return failure;
  // The original failure is passed along as the kind, so callers that tell failures apart by kind
  // still can after the text has grown.
  return Error::ofKind(failure.text() + "\n" + kLikelyCause + conflictCause(cluster.lock), failure);
}

std::string clusterAdvice(const Error& failure, const Cluster& cluster) {
  if (!failure || !cluster.detected || cluster.lock == ClusterLock::lease) return "";
  // The conflict hint already names a more exact cause for this failure.
  if (failure.text().find(std::string("\n") + kLikelyCause) != std::string::npos) return "";
  if (cluster.lock == ClusterLock::none)
    return "x-no-lock=true keeps no runs apart: a run under way at the same time, on this node or another, may have "
           "caused this; check `version` once every run has ended";
  return "on a Galera cluster the database lock holds on one node only: a run under way on another node may have "
         "caused this; check `version` once every run has ended (x-lock=lease keeps runs apart across the nodes)";
}

}  // namespace kovrin::mysql
