// Runs a migration text on MySQL: the whole text in one call, its statements run by the server
// one by one. The statement time limit and the operator's stop cancel it on the server; a text
// whose outcome the run cannot know (the connection lost, or closed because the server did not
// confirm the cancel) is reported as such, never as failed.
//
// With x-table-lock-wait each statement of the text waits at most that long (in whole seconds,
// rounded up) for a metadata lock: the session's lock_wait_timeout is set in front of the text,
// in the same call, and set back after it. A text whose first statement gave up such a wait
// (error 1205) has applied nothing and is sent again (engine/shared/lock_retries.h); one whose
// later statement gave up fails as any other, naming the statements that had taken effect.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/driver.h"
#include "engine/error.h"
#include "engine/mysql/my_cluster.h"
#include "engine/mysql/my_connection.h"
#include "engine/observer.h"
#include "engine/shared/engine_options.h"
#include "engine/shared/lock_retries.h"

namespace kovrin::mysql {

class TextRunner {
 public:
  // statementTimeoutMs 0 or less: no time limit.
  TextRunner(Connection& conn, int64_t statementTimeoutMs, const TableLockWait& tableLockWait, const Cluster& cluster,
             Observer& observer)
      : conn_(conn),
        statementTimeoutMs_(statementTimeoutMs),
        tableLockWait_(tableLockWait),
        cluster_(cluster),
        observer_(observer) {}

  Error run(std::string_view text);
  // What run() sends of `text`: nothing of a text without a statement; with x-table-lock-wait
  // the limit in front of the text and the statement after it that sets the session's value back.
  std::vector<DriverStatement> statements(std::string_view text) const;

 private:
  // One sending of `sent` (the text, with the statements of the driver's in front of it), under the
  // statement time limit.
  Reply send(const std::string& sent);
  // The failure of the text, or none; `addition` follows "migration failed" in the message.
  Error failure(std::string_view text, const Reply& reply, const std::string& addition = "") const;
  Error runUnderLimit(std::string_view text);
  LockedOut whoHeld() const;

  Connection& conn_;
  const int64_t statementTimeoutMs_;
  const TableLockWait tableLockWait_;
  const Cluster& cluster_;
  Observer& observer_;
};

}  // namespace kovrin::mysql
