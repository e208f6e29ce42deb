// Runs a migration text on MySQL: the whole text in one call, its statements run by the server
// one by one. The statement time limit and the operator's stop cancel it on the server; a text
// whose outcome the run cannot know (the connection lost, or closed because the server did not
// confirm the cancel) is reported as such, never as failed.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/error.h"
#include "engine/mysql/my_cluster.h"
#include "engine/mysql/my_connection.h"

namespace kovrin::mysql {

class TextRunner {
 public:
  // statementTimeoutMs 0 or less: no time limit.
  TextRunner(Connection& conn, int64_t statementTimeoutMs, const Cluster& cluster)
      : conn_(conn), statementTimeoutMs_(statementTimeoutMs), cluster_(cluster) {}

  Error run(std::string_view text);

 private:
  Connection& conn_;
  const int64_t statementTimeoutMs_;
  const Cluster& cluster_;
};

}  // namespace kovrin::mysql
