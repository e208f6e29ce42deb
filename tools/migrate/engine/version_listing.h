// Every version of the migration set beside the version row, as status lists them: which are
// applied, which are pending, and the row's own version when it is dirty or not in the set.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/driver.h"
#include "engine/migration_index.h"

namespace kovrin {

enum class ListedState {
  applied,      // at or below the row's version (the row keeps no history: below counts as applied)
  pending,      // above the row's version, or every version when there is none
  dirty,        // the row's version, whose step did not complete
  notEmbedded,  // the row's version, clean, which the set does not carry
};

struct ListedVersion {
  uint64_t version = 0;
  std::string file;  // the up file (the down file when there is none); empty when the set lacks it
  ListedState state = ListedState::pending;
};

// In ascending order; the row's version appears once, in its place, also when the set lacks it.
// A row of -1 (dirty or not) is no version.
std::vector<ListedVersion> listVersions(const MigrationIndex& index, const VersionState& row);

// "applied", "pending", "dirty", "not embedded".
const char* stateName(ListedState state);

}  // namespace kovrin
