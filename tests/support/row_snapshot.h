// Every row of every base table of a scratch database as canonical text (the version table
// left out): tables in name order, each table's rows sorted. With schemaSnapshot() it tells
// whether two databases hold the same schema and the same data.
#pragma once

#include <string>

#include "support/test_db.h"

namespace kovrin::testing {

enum class Ids { kept, leftOut };

// Ids::leftOut drops every `id` column, for comparisons across runs in which a row was deleted
// and inserted again and so drew a new generated id.
std::string rowSnapshot(const ScratchDatabase& db, Ids ids = Ids::kept);

// The schema snapshot and the row snapshot from one read of the catalog over one connection,
// for tests that take both many times.
struct DatabaseState {
  std::string schema, rows;
};
DatabaseState databaseState(const ScratchDatabase& db, Ids ids = Ids::kept);

// Sets the values every installation draws at random (the node secret, the Surge controller
// password) to one fixed value, so that the rows of two databases compare.
void fixRandomValues(const ScratchDatabase& db);

}  // namespace kovrin::testing
