/*
 * Holds the two file-name patterns, each compiled once on first call and then shared by later
 * callers.
 */
#include "engine/migration_names.h"

namespace kovrin {

const std::regex& migrationFileName() {
  static const std::regex pattern(R"(^([0-9]+)_(.*)\.(down|up)\.(.*)$)");
  return pattern;
}

const std::regex& sqlMigrationFileName() {
  static const std::regex pattern(R"(^([0-9]+)_[^.]+\.(up|down)\.sql$)");
  return pattern;
}

}  // namespace kovrin
