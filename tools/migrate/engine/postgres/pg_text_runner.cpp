#include "engine/postgres/pg_text_runner.h"

#include <algorithm>
#include <utility>

#include "engine/failure_kinds.h"
#include "engine/postgres/pg_dialect.h"
#include "engine/postgres/pg_queries.h"
#include "engine/postgres/pg_text_scan.h"
#include "engine/postgres/statement_split.h"
#include "engine/shared/driver_error.h"
#include "engine/shared/error_position.h"
#include "engine/shared/statement_presence.h"
#include "engine/shared/text_codec.h"

namespace kovrin::postgres {

namespace {

constexpr const char* kLockNotAvailable = "55P03";

// Often enough that a lock wait of the limit's length is seen while it lasts.
std::chrono::milliseconds watchEvery(std::chrono::milliseconds limit) {
  return std::clamp<std::chrono::milliseconds>(limit / 2, std::chrono::milliseconds(10), kFirstHolderNotice);
}

// The text gave up a lock wait on its own limit: neither the stop nor the time limit ended it.
bool lockedOut(const Reply& r) {
  return r.server && r.server->sqlstate == kLockNotAvailable && r.stopped == Cutoff::none &&
         !r.error.is(ConnectionLost);
}

// A piece of nothing but blanks and comments is not sent.
bool isSent(const std::string& piece) { return !holdsNoStatement(piece, CommentSyntax::postgres); }

// Where the plan shows a value the session gives only when the text runs.
const char* const kSessionValue = "(the session's lock_timeout)";
const char* const kLimitAsShown = "(the limit as the server shows it)";

}  // namespace

Reply TextRunner::send(const std::string& sql, const WaitPlan& plan) {
  RoundTrip how;
  how.refusedOnceStopped = true;
  how.what = "text";
  how.wait = plan;
  const int64_t timeoutMs = settings_.statementTimeoutMs;
  if (timeoutMs > 0) how.wait.deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  return ctx_.conn.simpleQuery(sql, how);
}

// The failure of `piece`, sent after `prefixLength` characters of the driver's own; `addition`
// follows the server's words in the message.
Error TextRunner::failure(const std::string& piece, Reply r, size_t prefixLength, const std::string& addition) {
  // The connection ended with the text in flight: it may have committed, or may still.
  if (r.error.is(ConnectionLost))
    return driverError(piece, "the connection ended with the migration text in flight: its outcome is unknown",
                       r.error);
  if (r.stopped == Cutoff::deadline) {
    return driverError(piece, "migration failed",
                       Error::make("canceled after exceeding the statement time limit of " +
                                   std::to_string(settings_.statementTimeoutMs) + " ms: " + r.error.text()));
  }
  if (!r.server) return driverError(piece, "migration failed", r.error);
  // A refusal by the server, unless the stop canceled the text.
  if (!r.error.is(Stopped) && !r.error.is(StatementFailed)) r.error = Error::ofKind(r.error.text(), StatementFailed);
  std::string message = "migration failed: " + r.server->message;
  uint64_t line = 0;
  if (auto pos = codec::parseInt(r.server->position);
      pos.ok() && pos.value > static_cast<int64_t>(prefixLength) &&
      r.server->position.find_first_not_of("0123456789") == std::string::npos) {
    if (auto at = lineAndColumn(piece, static_cast<uint64_t>(pos.value) - prefixLength)) {
      message += " (column " + std::to_string(at->column) + ")";
      line = at->line;
    }
  }
  if (!r.server->detail.empty()) message += ", " + r.server->detail;
  return driverError(piece, message + addition, r.error, line);
}

std::vector<std::string> TextRunner::pieces(std::string_view text) const {
  if (!settings_.multiStatement) return {std::string(text)};
  return splitAfterSemicolons(text);
}

std::string TextRunner::limitInFront() const { return sql::lockTimeoutForText(settings_.tableLockWait.limit.count()); }

std::string TextRunner::limitSetting() const { return std::to_string(settings_.tableLockWait.limit.count()) + "ms"; }

std::vector<Statement> TextRunner::statements(std::string_view text) const {
  const bool limited = settings_.tableLockWait.on();
  const bool asItIs = limited && !scanText(text).runsAsItIs.empty();
  const std::string prefix = limited && !asItIs ? limitInFront() : "";
  std::vector<Statement> sent;
  for (std::string& piece : pieces(text))
    if (isSent(piece)) sent.push_back({prefix + piece, {}});
  if (asItIs && !sent.empty()) {
    sent.insert(sent.begin(), {sql::setLockTimeout, {limitSetting()}});
    sent.push_back({sql::restoreLockTimeout, {kSessionValue, kLimitAsShown}});
  }
  return sent;
}

Error TextRunner::eachPiece(std::string_view text, const std::function<Error(const std::string&)>& send) {
  for (const auto& piece : pieces(text)) {
    if (settings_.multiStatement && static_cast<int64_t>(piece.size()) > settings_.multiStatementMaxSize)
      return driverError(
          piece, "migration failed",
          Error::make("statement is larger than the " + std::string(multiStatementMaxSizeOption.info.name) + " of " +
                      std::to_string(settings_.multiStatementMaxSize) + " bytes"));
    if (!isSent(piece)) continue;
    if (auto e = send(piece)) return e;
  }
  return {};
}

Error TextRunner::runPiece(const std::string& piece) {
  // Only a commit that waits for a synchronous standby is named: a text that waits for a lock
  // is the operator's to see.
  Reply r = send(piece, ctx_.side.watched(ctx_.observer, ctx_.serverPid, ""));
  if (r.ok()) return {};  // a text that completed just before the cancel arrived stays a success
  return failure(piece, std::move(r), 0);
}

// The piece with the limit in its own transaction, sent again while it gives up its lock wait.
// Each piece is a transaction of its own, so one that gave up was rolled back whole and the
// pieces before it stay as they are: the text goes on from the piece that gave up. When the
// attempts run out on a piece after the first, those before it took effect, and the failure is
// that of any later statement.
Error TextRunner::runPieceUnderLimit(const std::string& piece, bool first, LockRetries& retries, LockWatch& watch) {
  const std::string prefix = limitInFront();
  const std::string sql = prefix + piece;
  for (;;) {
    Reply r = send(sql, watch.plan());
    if (r.ok()) return {};
    if (!lockedOut(r)) return failure(piece, std::move(r), prefix.size());
    const LockedOut seen = watch.seen();
    switch (retries.afterLockedOut(seen)) {
      case LockRetries::Next::again:
        continue;
      case LockRetries::Next::exhausted:
        if (!first)
          return failure(piece, std::move(r), prefix.size(),
                         "; " + describeLockedOut(retries.blocker(seen)) + ": gave up " + retries.whyGivenUp() +
                             "; the statements before it had taken effect");
        r.error = Error::ofKind(r.error.text(), LockWaitGaveUp);
        return failure(piece, std::move(r), prefix.size(), retries.gaveUpWords(seen));
      case LockRetries::Next::stopped:
        return driverError(piece, "migration failed", Error::ofKind(retries.stoppedWords(seen), Stopped));
    }
  }
}

// The limit as the session's setting around the text, which runs once as it is.
Error TextRunner::runAsItIs(std::string_view text, const std::string& why, LockWatch& watch) {
  RoundTrip how;
  how.refusedOnceStopped = true;
  Reply set = ctx_.conn.query(sql::setLockTimeout, {limitSetting()}, how);
  if (!set.ok() || set.rows() == 0) return driverError(sql::setLockTimeout, "", set.error);
  const std::string saved = set.text(0, 0), ours = set.text(0, 1);
  Error outcome = eachPiece(text, [&](const std::string& piece) -> Error {
    Reply r = send(piece, watch.plan());
    if (r.ok()) return {};
    if (!lockedOut(r)) return failure(piece, std::move(r), 0);
    return failure(piece, std::move(r), 0, "; " + describeLockedOut(watch.seen()) + "; not tried again, as " + why);
  });
  if (outcome) endFailedBlock();
  Reply back = ctx_.conn.query(sql::restoreLockTimeout, {saved, ours});
  // A failed text left its own failure to report (a transaction block it opened refuses the
  // statement until it ends); after a text that completed the run goes on with the limit.
  if (!back.ok() && !outcome)
    ctx_.observer.notice("lock_timeout could not be set back to " + saved + " after the migration text (" +
                         back.error.text() + "): the session keeps " + ours);
  return outcome;
}

void TextRunner::endFailedBlock() {
  if (ctx_.conn.inFailedTransactionBlock()) ctx_.conn.query(sql::rollback);
}

Error TextRunner::run(std::string_view text) {
  const TableLockWait& limit = settings_.tableLockWait;
  Error outcome;
  if (!limit.on()) {
    outcome = eachPiece(text, [this](const std::string& piece) { return runPiece(piece); });
  } else {
    LockWatch watch(ctx_.side, ctx_.observer, ctx_.serverPid, watchEvery(limit.limit));
    if (TextScan scan = scanText(text); !scan.runsAsItIs.empty()) return runAsItIs(text, scan.runsAsItIs, watch);
    LockRetries retries(limit, ctx_.observer, ctx_.stop);
    bool first = true;
    outcome = eachPiece(text, [&](const std::string& piece) {
      const bool isFirst = std::exchange(first, false);
      return runPieceUnderLimit(piece, isFirst, retries, watch);
    });
  }
  if (outcome) endFailedBlock();
  return outcome;
}

}  // namespace kovrin::postgres
