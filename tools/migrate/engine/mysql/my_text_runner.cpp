#include "engine/mysql/my_text_runner.h"

#include <string>

#include "engine/failure_kinds.h"
#include "engine/mysql/my_statement_error.h"
#include "engine/shared/driver_error.h"
#include "engine/shared/statement_presence.h"

namespace kovrin::mysql {

namespace {

constexpr const char* kOutcomeUnknown =
    "the connection ended with the migration text in flight: its outcome is unknown";

Error textError(std::string_view text, const std::string& message, const std::string& cause, const Error& kind) {
  return Error::ofKind(driverError(std::string(text), message, Error::make(cause)).text(), kind);
}

}  // namespace

Error TextRunner::run(std::string_view text) {
  if (holdsNoStatement(text, CommentSyntax::mysql)) return {};  // nothing to run; MySQL would refuse it
  const Stop& stop = conn_.stop();
  // Once a stop was asked for, no new text is sent.
  if (stop.requested()) return textError(text, "migration failed", "canceled by " + stop.signalName(), NotSent);
  WaitPlan plan;
  if (statementTimeoutMs_ > 0) plan.deadline = Clock::now() + std::chrono::milliseconds(statementTimeoutMs_);
  Reply reply = conn_.run(text, plan);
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
  return withClusterConflictHint(statementError(std::string(text), "migration failed", failure), failure.number,
                                 cluster_);
}

}  // namespace kovrin::mysql
