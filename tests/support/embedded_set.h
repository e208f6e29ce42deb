// The embedded migration set as the tests see it. The newest version and the number of
// versions come from here, read from the set the program carries, never written out in a
// test: adding a migration edits no test but those that test that migration.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "migrate/embedded_files.h"
#include "migrate/session.h"

namespace kovrin::testing {

// Every version of the set, ascending (both dialects carry the same ones).
inline const std::vector<int64_t>& embeddedVersions() {
  static const std::vector<int64_t> versions = [] {
    auto scanned = migrate::scanVersions(migrate::sqlFiles(), "sql/postgres");
    if (!scanned.ok() || scanned.value.empty()) throw std::runtime_error("no embedded migration set");
    return std::vector<int64_t>(scanned.value.begin(), scanned.value.end());
  }();
  return versions;
}

inline int64_t newestVersion() { return embeddedVersions().back(); }
inline std::size_t versionCount() { return embeddedVersions().size(); }

// The last `n` versions of the set, ascending.
inline std::vector<int64_t> lastVersions(std::size_t n) {
  const auto& all = embeddedVersions();
  return {all.end() - static_cast<std::ptrdiff_t>(n), all.end()};
}

// The newest version as the tool and the version table write it.
inline std::string newest() { return std::to_string(newestVersion()); }

}  // namespace kovrin::testing
