// Whether a migration text holds a statement at all. A text of nothing but blanks and comments
// is not sent: there is nothing to run, and the servers answer it differently (MySQL refuses it
// as an empty query). Each dialect's comment syntax is followed exactly; whatever is not plainly
// a blank or a comment counts as a statement, so the server, not this test, judges it.
#pragma once

#include <string_view>

namespace kovrin {

enum class CommentSyntax {
  // "--" to the end of the line; "/* */", which may nest.
  postgres,
  // "#" and "-- " (the dashes followed by a blank, a control character or the end) to the end
  // of the line; "/* */", which does not nest. "/*!", "/*M!" and "/*+" carry statements or
  // hints for the server and count as statements.
  mysql,
};

bool holdsNoStatement(std::string_view text, CommentSyntax syntax);

}  // namespace kovrin
