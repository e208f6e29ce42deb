#include "engine/version_listing.h"

namespace kovrin {

std::vector<ListedVersion> listVersions(const MigrationIndex& index, const VersionState& row) {
  const bool hasRow = row.version >= 0;
  const auto recorded = static_cast<uint64_t>(hasRow ? row.version : 0);
  std::vector<ListedVersion> listed;
  bool rowListed = false;
  auto listRow = [&](std::string file) {
    const ListedState state = row.dirty      ? ListedState::dirty
                              : file.empty() ? ListedState::notEmbedded
                                             : ListedState::applied;
    listed.push_back({recorded, std::move(file), state});
    rowListed = true;
  };
  for (uint64_t version : index.versions()) {
    if (hasRow && !rowListed && recorded < version) listRow("");
    std::string file = index.hasUp(version) ? index.fileName(version, true) : index.fileName(version, false);
    if (hasRow && version == recorded) {
      listRow(std::move(file));
      continue;
    }
    listed.push_back(
        {version, std::move(file), hasRow && version < recorded ? ListedState::applied : ListedState::pending});
  }
  if (hasRow && !rowListed) listRow("");
  return listed;
}

const char* stateName(ListedState state) {
  switch (state) {
    case ListedState::applied:
      return "applied";
    case ListedState::pending:
      return "pending";
    case ListedState::dirty:
      return "dirty";
    case ListedState::notEmbedded:
      break;
  }
  return "not embedded";
}

}  // namespace kovrin
