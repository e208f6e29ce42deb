// Runs migration texts: the whole text as one simple query (one implicit transaction), or cut
// after every ";" with x-multi-statement; each sending ends at x-statement-timeout or on a
// stop, and a text is never sent once the stop was requested. A text (or piece) of nothing but
// blanks and comments is not sent at all.
//
// With x-table-lock-wait the text's statements wait at most that long for a lock. The limit is
// set inside the text's own implicit transaction ("SET LOCAL lock_timeout = <ms>;" in front of
// it, in the same simple query), so it ends with the text and nothing else of the session
// changes; a text that gave up such a wait (SQLSTATE 55P03) was rolled back whole and is sent
// again (engine/shared/lock_retries.h), the version table's dirty mark staying as it is. A text
// that must run as it is (pg_text_scan.h) gets the limit as a session setting instead, one
// statement before it and one after that restores the setting, and is not tried again.
//
// A failed text that opened a transaction block of its own (BEGIN) leaves the session in that
// failed block; the runner ends it (ROLLBACK), so that the run's own statements after the text,
// the release of the lock among them, are not refused.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/postgres/pg_context.h"
#include "engine/postgres/pg_settings.h"
#include "engine/shared/lock_retries.h"

namespace kovrin::postgres {

class TextRunner {
 public:
  TextRunner(Context& context, const Settings& settings) : ctx_(context), settings_(settings) {}
  Error run(std::string_view text);
  // What run() sends of `text`: nothing of a blank text or piece; with x-table-lock-wait the
  // limit in front of each piece, or set around a text that runs as it is.
  std::vector<Statement> statements(std::string_view text) const;

 private:
  // The text as run() cuts it: whole, or after every ";" with x-multi-statement.
  std::vector<std::string> pieces(std::string_view text) const;
  // Sends each piece that holds a statement, in order, stopping at the first failure.
  Error eachPiece(std::string_view text, const std::function<Error(const std::string&)>& send);
  std::string limitInFront() const;  // "SET LOCAL lock_timeout = 200;"
  std::string limitSetting() const;  // "200ms"
  Reply send(const std::string& sql, const WaitPlan& plan);
  Error failure(const std::string& piece, Reply r, size_t prefixLength, const std::string& addition = "");
  Error runPiece(const std::string& piece);
  // `first`: no piece of the text was sent before this one.
  Error runPieceUnderLimit(const std::string& piece, bool first, LockRetries& retries, LockWatch& watch);
  Error runAsItIs(std::string_view text, const std::string& why, LockWatch& watch);
  void endFailedBlock();

  Context& ctx_;
  const Settings& settings_;
};

}  // namespace kovrin::postgres
