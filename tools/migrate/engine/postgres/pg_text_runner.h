// Runs migration texts: the whole text as one simple query (one implicit transaction), or cut
// after every ";" with x-multi-statement; each sending ends at x-statement-timeout or on a
// stop, and a text is never sent once the stop was requested. A text (or piece) of nothing but
// blanks and comments is not sent at all.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/postgres/pg_context.h"
#include "engine/postgres/pg_settings.h"

namespace kovrin::postgres {

class TextRunner {
 public:
  TextRunner(Context& context, const Settings& settings) : ctx_(context), settings_(settings) {}
  Error run(std::string_view text);
  // What run() sends of `text`: nothing of a blank text or piece.
  std::vector<Statement> statements(std::string_view text) const;

 private:
  // The text as run() cuts it: whole, or after every ";" with x-multi-statement.
  std::vector<std::string> pieces(std::string_view text) const;
  Error runPiece(const std::string& piece);
  Context& ctx_;
  const Settings& settings_;
};

}  // namespace kovrin::postgres
