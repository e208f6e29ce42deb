// Runs a migration text on MySQL: the whole text in one call, its statements run by the server
// one by one. The statement time limit and the operator's stop cancel it on the server; a text
// whose outcome the run cannot know (the connection lost, or closed because the server did not
// confirm the cancel) is reported as such, never as failed.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/driver.h"
#include "engine/mysql/my_cluster.h"
#include "engine/mysql/my_connection.h"

namespace kovrin::mysql {

class TextRunner {
 public:
  // statementTimeoutMs 0 or less: no time limit.
  TextRunner(Connection& conn, int64_t statementTimeoutMs, const Cluster& cluster)
      : conn_(conn), statementTimeoutMs_(statementTimeoutMs), cluster_(cluster) {}

  // `row`: the version table's row while the text runs, as far as the run knows it, for the
  // words of an outcome that is unknown.
  Error run(std::string_view text, const std::optional<VersionState>& row);

 private:
  Connection& conn_;
  const int64_t statementTimeoutMs_;
  const Cluster& cluster_;
};

}  // namespace kovrin::mysql
