// A MariaDB Galera cluster behind the connection: the named lock holds on one node only,
// so runs on two nodes are not kept apart and meet as replication conflicts; the lease holds
// across the nodes. What the operator is told depends on which lock the run takes.
#pragma once

#include <cstdint>
#include <string>

#include "engine/error.h"
#include "engine/mysql/my_connection.h"

namespace kovrin::mysql {

// How the runs are kept apart: the named lock (on one node only), nothing (x-no-lock), or the
// lease (across the nodes).
enum class ClusterLock { named, none, lease };

struct Cluster {
  bool detected = false;  // the session replicates to a cluster (wsrep_on, a provider with members)
  int64_t size = 0;       // nodes in the cluster as this node sees it
  ClusterLock lock = ClusterLock::named;
};

// One query. A server that knows no such settings (no Galera support) is no cluster.
Cluster detectCluster(Connection& conn, ClusterLock lock);

// What the operator is told once when a cluster is detected.
std::string clusterNotice(const Cluster& cluster);

// On a cluster, a deadlock or certification failure (error `number`) gets a second line that
// names the likely cause; its identity is kept. Anything else is returned unchanged.
Error withClusterConflictHint(const Error& failure, unsigned number, const Cluster& cluster);

// On a cluster where the lock does not keep runs apart across the nodes, what any failure of a
// command may have been caused by, as a line of its own; empty elsewhere, and for a failure that
// carries the conflict's line already.
std::string clusterAdvice(const Error& failure, const Cluster& cluster);

}  // namespace kovrin::mysql
