// The scratch three-node Galera cluster (scripts/servers.sh start galera) that the cluster
// tests run on. Its nodes are named by KOVRIN_TEST_GALERA_DSN_1..3.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/test_db.h"

namespace kovrin::testing {

// The admin DSN of each node, e.g. root@tcp(127.0.0.1:56400)/; throws when there is no cluster.
std::vector<std::string> galeraNodes();

// The connection string of `db` on another node of the cluster it was created on.
std::string dsnOnNode(const ScratchDatabase& db, const std::string& node, const std::string& query = "");

// kovrin-migrate -driver=mysql -dsn=<dsnOnNode(...)> <command...>
std::vector<std::string> migrateArgsOnNode(const ScratchDatabase& db, const std::string& node,
                                           const std::vector<std::string>& command, const std::string& query = "");

// A connection to a database on one node, presenting itself with a program_name of its own,
// open for its whole lifetime (to hold a named lock there).
class NodeConnection {
 public:
  NodeConnection(const std::string& node, const std::string& database, const std::string& programName);
  ~NodeConnection();
  NodeConnection(const NodeConnection&) = delete;
  NodeConnection& operator=(const NodeConnection&) = delete;

  std::vector<Row> query(const std::string& sql);
  unsigned long threadId() const;

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

}  // namespace kovrin::testing
