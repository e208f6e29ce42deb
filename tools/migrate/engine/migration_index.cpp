/*
 * Scans a directory once and keeps, per version number, the name of its up and its down file; file
 * contents are read only when asked for. build() is the way to a usable index, since it sets the
 * tree and directory that read() needs. The ordered map gives the neighbour lookups their order.
 */
#include "engine/migration_index.h"

#include <charconv>
#include <regex>

#include "engine/migration_names.h"

namespace kovrin {
namespace {

// Gives no value unless the whole string is a number that fits 64 bits: 20 nines exceed
// 18446744073709551615 and yield none.
std::optional<uint64_t> parseVersion(const std::string& digits) {
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

Result<MigrationIndex> MigrationIndex::build(const FileTree& tree, const std::string& dir) {
  auto refuse = [&](const Error& cause) { return Error::wrap("failed to init driver with path " + dir + ": ", cause); };
  auto entries = tree.list(dir);
  if (!entries.ok()) return refuse(entries.error);

  MigrationIndex index;
  // Only the address is kept, so the tree must outlive the index and its later reads.
  index.tree_ = &tree;
  index.dir_ = dir;
  for (const DirEntry& entry : entries.value) {
    if (entry.isDirectory) continue;
    std::smatch m;
    if (!std::regex_match(entry.name, m, migrationFileName())) continue;
    auto version = parseVersion(m[1].str());
    // A version too large to hold is skipped like a file whose name does not match, without an
    // error.
    if (!version) continue;
    Files& files = index.migrations_[*version];
    auto& slot = m[3].str() == "up" ? files.up : files.down;
    // Versions are compared as numbers, so 0001_a.up.sql and 1_b.up.sql both claim the up slot of
    // version 1 and the source is refused.
    if (slot) return refuse(Error::make("duplicate migration file: " + entry.name));
    slot = entry.name;
  }
  return index;
}

std::optional<uint64_t> MigrationIndex::first() const {
  if (migrations_.empty()) return std::nullopt;
  return migrations_.begin()->first;
}

std::vector<uint64_t> MigrationIndex::versions() const {
  std::vector<uint64_t> all;
  for (const auto& [version, files] : migrations_) all.push_back(version);
  return all;
}

std::optional<uint64_t> MigrationIndex::next(uint64_t version) const {
  auto it = migrations_.find(version);
  // The increment runs only once the version is found; advancing end() would be undefined.
  if (it == migrations_.end() || ++it == migrations_.end()) return std::nullopt;
  return it->first;
}

std::optional<uint64_t> MigrationIndex::prev(uint64_t version) const {
  auto it = migrations_.find(version);
  if (it == migrations_.end() || it == migrations_.begin()) return std::nullopt;
  return std::prev(it)->first;
}

std::optional<uint64_t> MigrationIndex::nearestBelow(uint64_t version) const {
  // With versions 3 and 7 indexed, 7 gives 3, 9 gives 7, and 3 gives none because nothing precedes
  // the first entry.
  auto it = migrations_.lower_bound(version);
  if (it == migrations_.begin()) return std::nullopt;
  return std::prev(it)->first;
}

std::optional<uint64_t> MigrationIndex::nearestAbove(uint64_t version) const {
  // upper_bound passes over an equal version: with 3 and 7 indexed, 3 gives 7 and 7 gives none.
  auto it = migrations_.upper_bound(version);
  if (it == migrations_.end()) return std::nullopt;
  return it->first;
}

bool MigrationIndex::hasUp(uint64_t version) const {
  auto it = migrations_.find(version);
  return it != migrations_.end() && it->second.up;
}

bool MigrationIndex::hasDown(uint64_t version) const {
  auto it = migrations_.find(version);
  return it != migrations_.end() && it->second.down;
}

Result<std::optional<std::string>> MigrationIndex::readUp(uint64_t version) const {
  auto it = migrations_.find(version);
  // An unknown version is an error, whereas a known version without an up file succeeds with no
  // value.
  if (it == migrations_.end()) return notFound("read up for version " + std::to_string(version));
  return read(it->second.up);
}

Result<std::optional<std::string>> MigrationIndex::readDown(uint64_t version) const {
  auto it = migrations_.find(version);
  if (it == migrations_.end()) return notFound("read down for version " + std::to_string(version));
  return read(it->second.down);
}

Result<std::optional<std::string>> MigrationIndex::read(const std::optional<std::string>& name) const {
  if (!name) return std::optional<std::string>();
  auto text = tree_->read(dir_ + "/" + *name);
  if (!text.ok()) return text.error;
  return std::optional<std::string>(std::move(text.value));
}

Error MigrationIndex::notFound(const std::string& operation) const {
  return Error::make(operation + " " + dir_ + ": file does not exist");
}

std::string MigrationIndex::fileName(uint64_t version, bool up) const {
  auto it = migrations_.find(version);
  if (it == migrations_.end()) return {};
  const std::optional<std::string>& name = up ? it->second.up : it->second.down;
  return name.value_or("");
}

}  // namespace kovrin
