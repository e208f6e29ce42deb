// Runs migration texts: the whole text as one simple query (one implicit transaction), or cut
// after every ";" with x-multi-statement; each sending ends at x-statement-timeout or on a
// stop, and a text is never sent once the stop was requested.
#pragma once

#include <string>
#include <string_view>

#include "engine/postgres/pg_context.h"
#include "engine/postgres/pg_settings.h"

namespace kovrin::postgres {

class TextRunner {
 public:
  TextRunner(Context& context, const Settings& settings) : ctx_(context), settings_(settings) {}
  Error run(std::string_view text);

 private:
  Error runPiece(const std::string& piece);
  Context& ctx_;
  const Settings& settings_;
};

}  // namespace kovrin::postgres
