#include "engine/mysql/my_text_runner.h"

#include <mysqld_error.h>

#include <string>

#include "engine/failure_kinds.h"
#include "engine/mysql/my_lock_holder.h"
#include "engine/mysql/my_queries.h"
#include "engine/mysql/my_statement_error.h"
#include "engine/shared/driver_error.h"
#include "engine/shared/statement_presence.h"

namespace kovrin::mysql {

namespace {

constexpr const char* kOutcomeUnknown =
    "the connection ended with the migration text in flight: its outcome is unknown";

// A text of nothing but blanks and comments is not sent: nothing to run, and MySQL would refuse it.
bool isSent(std::string_view text) { return !holdsNoStatement(text, CommentSyntax::mysql); }

Error textError(std::string_view text, const std::string& message, const std::string& cause, const Error& kind) {
  return Error::ofKind(driverError(std::string(text), message, Error::make(cause)).text(), kind);
}

// The server keeps the limit in whole seconds, at least one.
int64_t wholeSeconds(std::chrono::milliseconds limit) { return std::max<int64_t>(1, (limit.count() + 999) / 1000); }

// "statement 1 before it", "statements 1 to 3 before it".
std::string statementsBefore(size_t count) {
  return count == 1 ? "statement 1 before it" : "statements 1 to " + std::to_string(count) + " before it";
}

// Where the plan shows the limit's value the text runs with.
int64_t limitSeconds(const TableLockWait& wait) { return wholeSeconds(wait.limit); }

}  // namespace

std::vector<DriverStatement> TextRunner::statements(std::string_view text) const {
  if (!isSent(text)) return {};
  if (!tableLockWait_.on()) return {{std::string(text), {}}};
  const int64_t seconds = limitSeconds(tableLockWait_);
  return {{sql::lockWaitTimeoutForText(seconds) + std::string(text), {}}, {sql::restoreLockWaitTimeout(seconds), {}}};
}

Reply TextRunner::send(const std::string& sent) {
  WaitPlan plan;
  if (statementTimeoutMs_ > 0) plan.deadline = Clock::now() + std::chrono::milliseconds(statementTimeoutMs_);
  return conn_.run(sent, plan);
}

Error TextRunner::failure(std::string_view text, const Reply& reply, const std::string& addition) const {
  // Canceled counts as failed even when the call came back without an error: a cancel between two
  // statements ends the text there without one.
  if (reply.cut() || reply.interruption.canceled()) {
    const Interruption& cut = reply.interruption;
    const std::string cause =
        stoppedCause(conn_, reply, "the statement time limit of " + std::to_string(statementTimeoutMs_) + " ms");
    // Closed under the text, which the server may still complete.
    if (cut.closed) return textError(text, kOutcomeUnknown, cause, ConnectionLost);
    return textError(text, "migration failed", cause, cutKind(cut));
  }
  if (!reply.failure) return {};
  const Failure& failure = *reply.failure;
  if (connectionLost(failure.number)) return statementError(std::string(text), kOutcomeUnknown, failure);
  return withClusterConflictHint(statementError(std::string(text), "migration failed" + addition, failure),
                                 failure.number, cluster_);
}

Error TextRunner::run(std::string_view text) {
  if (!isSent(text)) return {};
  const Stop& stop = conn_.stop();
  // Once a stop was asked for, no new text is sent.
  if (stop.requested()) return textError(text, "migration failed", "canceled by " + stop.signalName(), NotSent);
  if (tableLockWait_.on()) return runUnderLimit(text);
  return failure(text, send(std::string(text)));
}

// The limit for the session in front of the first sending (the attempts after it find it still
// set), and set back after the last.
Error TextRunner::runUnderLimit(std::string_view text) {
  const int64_t seconds = limitSeconds(tableLockWait_);
  TableLockWait kept = tableLockWait_;
  kept.limit = std::chrono::seconds(seconds);
  LockRetries retries(kept, observer_, conn_.stop());
  std::string prefix = sql::lockWaitTimeoutForText(seconds);
  Error outcome;
  for (;;) {
    const size_t own = prefix.empty() ? 0 : 1;  // statements of the driver's in front of the text's
    const Reply reply = send(prefix + std::string(text));
    prefix.clear();
    const bool gaveUpWait = reply.failure && reply.failure->number == ER_LOCK_WAIT_TIMEOUT && !reply.cut() &&
                            !reply.interruption.canceled() && reply.failedAt >= own;
    if (!gaveUpWait) {
      outcome = failure(text, reply);
      break;
    }
    // A later statement: those before it took effect, and the text is not sent again.
    if (const size_t applied = reply.failedAt - own; applied > 0) {
      outcome = failure(text, reply,
                        ": statement " + std::to_string(applied + 1) +
                            " of the text gave up waiting for a table lock after " + retries.limitWords() + ", and " +
                            statementsBefore(applied) + " had taken effect, so the text is not tried again");
      break;
    }
    const LockedOut seen = whoHeld();
    const LockRetries::Next next = retries.afterLockedOut(seen);
    if (next == LockRetries::Next::again && !conn_.stop().requested()) continue;
    outcome = next == LockRetries::Next::exhausted
                  ? Error::ofKind(failure(text, reply, retries.gaveUpWords(seen)).text(), LockWaitGaveUp)
                  : textError(text, "migration failed", retries.stoppedWords(seen), Stopped);
    break;
  }
  if (!conn_.closed()) {
    const Reply back = conn_.run(sql::restoreLockWaitTimeout(seconds));
    // After a text that completed the run goes on with the limit; a failed one has its own failure.
    if (!back.ok() && !outcome)
      observer_.notice("lock_wait_timeout could not be set back after the migration text (" +
                       (back.failure ? back.failure->error.text() : std::string("canceled")) + "): the session keeps " +
                       std::to_string(seconds) + " s");
  }
  return outcome;
}

// The server names no holder of a metadata lock without its plugin or performance_schema: the
// oldest open transaction of another session is the likeliest one.
LockedOut TextRunner::whoHeld() const {
  LockedOut seen;
  if (auto holder = findOldestOtherTransaction(conn_.config(), conn_.stop(), conn_.threadId())) {
    seen.holder = std::move(holder);
    seen.holderGuessed = true;
  }
  return seen;
}

}  // namespace kovrin::mysql
