/*
 * Turns a reply that did not succeed into an error with a text and a kind. For a call cut short
 * both come from the interruption; for other failures the error number decides between a lost
 * connection and a failed statement.
 */
#include "engine/mysql/my_statement_error.h"

#include "engine/failure_kinds.h"
#include "engine/shared/driver_error.h"

namespace kovrin::mysql {

std::string stoppedCause(const Connection& conn, const Reply& reply, const std::string& deadline) {
  std::string cause = describeInterruption(reply.interruption, conn.stop(), deadline);
  // Both conditions are needed, as a confirmed cancel may come without a failure to quote.
  if (reply.interruption.canceled() && reply.failure) cause += ": " + reply.failure->error.text();
  return cause;
}

const Error& cutKind(const Interruption& cut) {
  // Closed is tested first: a stop that ended in a closed connection counts as lost, not as
  // stopped.
  if (cut.closed) return ConnectionLost;
  return cut.by == Cutoff::stop ? Stopped : StatementFailed;
}

Error statementError(const std::string& statement, const std::string& message, const Failure& failure) {
  const Error& kind = connectionLost(failure.number) ? ConnectionLost : StatementFailed;
  return Error::ofKind(driverError(statement, message, failure.error).text(), kind);
}

Error statementError(const Connection& conn, const std::string& statement, const std::string& message,
                     const Reply& reply, const std::string& consequence) {
  // The cut is tested before the failure because a canceled call can carry both, and the failure
  // alone would lose the Stopped kind.
  if (reply.cut()) {
    std::string cause = stoppedCause(conn, reply);
    if (!consequence.empty()) cause += "; " + consequence;
    const Error& kind = cutKind(reply.interruption);
    return Error::ofKind(driverError(statement, message, Error::make(cause)).text(), kind);
  }
  if (reply.failure) return statementError(statement, message, *reply.failure);
  return {};
}

}  // namespace kovrin::mysql
