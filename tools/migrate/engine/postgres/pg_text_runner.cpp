#include "engine/postgres/pg_text_runner.h"

#include "engine/failure_kinds.h"
#include "engine/postgres/pg_dialect.h"
#include "engine/postgres/statement_split.h"
#include "engine/shared/driver_error.h"
#include "engine/shared/error_position.h"
#include "engine/shared/statement_presence.h"
#include "engine/shared/text_codec.h"

namespace kovrin::postgres {

namespace {

// A piece of nothing but blanks and comments is not sent.
bool isSent(const std::string& piece) { return !holdsNoStatement(piece, CommentSyntax::postgres); }

}  // namespace

Error TextRunner::runPiece(const std::string& piece) {
  if (!isSent(piece)) return {};
  RoundTrip how;
  how.refusedOnceStopped = true;
  how.what = "text";
  // Only a commit that waits for a synchronous standby is named: a text that waits for a lock
  // is the operator's to see.
  how.wait = ctx_.side.watched(ctx_.observer, ctx_.serverPid, "");
  const int64_t timeoutMs = settings_.statementTimeoutMs;
  if (timeoutMs > 0) how.wait.deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  Reply r = ctx_.conn.simpleQuery(piece, how);
  if (r.ok()) return {};  // a text that completed just before the cancel arrived stays a success
  // The connection ended with the text in flight: it may have committed, or may still.
  if (r.error.is(ConnectionLost))
    return driverError(piece, "the connection ended with the migration text in flight: its outcome is unknown",
                       r.error);
  if (r.stopped == Cutoff::deadline) {
    return driverError(piece, "migration failed",
                       Error::make("canceled after exceeding the statement time limit of " + std::to_string(timeoutMs) +
                                   " ms: " + r.error.text()));
  }
  if (!r.server) return driverError(piece, "migration failed", r.error);
  // A refusal by the server, unless the stop canceled the text.
  if (!r.error.is(Stopped)) r.error = Error::ofKind(r.error.text(), StatementFailed);
  std::string message = "migration failed: " + r.server->message;
  uint64_t line = 0;
  if (auto pos = codec::parseInt(r.server->position);
      pos.ok() && pos.value >= 0 && r.server->position.find_first_not_of("0123456789") == std::string::npos) {
    if (auto at = lineAndColumn(piece, static_cast<uint64_t>(pos.value))) {
      message += " (column " + std::to_string(at->column) + ")";
      line = at->line;
    }
  }
  if (!r.server->detail.empty()) message += ", " + r.server->detail;
  return driverError(piece, message, r.error, line);
}

std::vector<std::string> TextRunner::pieces(std::string_view text) const {
  if (!settings_.multiStatement) return {std::string(text)};
  return splitAfterSemicolons(text);
}

std::vector<Statement> TextRunner::statements(std::string_view text) const {
  std::vector<Statement> sent;
  for (std::string& piece : pieces(text))
    if (isSent(piece)) sent.push_back({std::move(piece), {}});
  return sent;
}

Error TextRunner::run(std::string_view text) {
  for (const auto& piece : pieces(text)) {
    if (settings_.multiStatement && static_cast<int64_t>(piece.size()) > settings_.multiStatementMaxSize)
      return driverError(
          piece, "migration failed",
          Error::make("statement is larger than the " + std::string(multiStatementMaxSizeOption.info.name) + " of " +
                      std::to_string(settings_.multiStatementMaxSize) + " bytes"));
    if (auto e = runPiece(piece)) return e;
  }
  return {};
}

}  // namespace kovrin::postgres
