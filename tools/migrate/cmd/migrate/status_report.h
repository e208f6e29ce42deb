// What status prints, as text or as one JSON document: every embedded version with its state,
// the version row, what is pending, and who holds the database lock. The database part of the
// JSON document is shared with plan.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cmd/migrate/json.h"
#include "engine/driver.h"
#include "engine/version_listing.h"

namespace cli {

struct DatabaseState {
  const kovrin::Inspection& seen;
  std::vector<kovrin::ListedVersion> listing;  // kovrin::listVersions of the row
  uint64_t newest = 0;                         // the newest embedded version; 0: the set is empty
};

std::string statusText(const DatabaseState& state);

// The members both status and plan write: version, dirty, version_table_exists,
// newest_embedded, pending, lock_holder.
void addDatabaseMembers(Json& document, const DatabaseState& state);
Json statusJson(const DatabaseState& state);

// What status -exit-code exits with: kDirty, kPending or kSuccess.
int gateStatus(const DatabaseState& state);

}  // namespace cli
