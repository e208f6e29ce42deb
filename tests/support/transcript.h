// Statement transcripts: what a server logged, rendered one statement per line so that a run
// can be compared with a golden file under tests/golden/.
//
// A line is the statement's kind, a blank, and its text with line breaks written as \n; a
// parameterised statement is followed by " | " and the parameters as the server logged them.
// Migration texts are replaced by <text of 02105 up> (matched byte for byte against the
// embedded file of the dialect), the lock keys by <key> and <db key> and the database name by <db>, so that a
// wrong key, a text of the other dialect or a changed text shows as a difference.
#pragma once

#include <string>
#include <vector>

#include "support/statement_log.h"
#include "support/test_db.h"

namespace kovrin::testing {

// The lock key for the default version table of `db`, computed here from its definition.
std::string expectedLockKey(const ScratchDatabase& db);
// PostgreSQL's second lock key: the same, with the database's own name (no leading '/').
std::string expectedDatabaseLockKey(const ScratchDatabase& db);

// A text as the server logs the query that carries it: MariaDB drops leading white space and
// trailing white space and semicolons before it logs (and runs) a query, and writes a four-byte
// UTF-8 character as \xF0\x9F\x9A\x80; PostgreSQL logs it as it is.
std::string asLogged(Dialect dialect, std::string text);

std::string renderTranscript(const std::vector<LoggedStatement>& statements, const ScratchDatabase& db);

// The golden file's statement lines (comment lines starting with "#" and blank lines dropped).
std::string readGolden(const std::string& relativePath);

// With KOVRIN_UPDATE_GOLDEN=1 in the environment, rewrites the golden file's statement lines
// from `actual` and keeps its comment header. For writing new golden files; review the result.
void updateGoldenIfAsked(const std::string& relativePath, const std::string& actual);

}  // namespace kovrin::testing
