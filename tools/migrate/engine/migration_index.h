// The migration files of one dialect directory, parsed once into an ordered index.
// Nothing else in the engine looks at file names.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/file_tree.h"

namespace kovrin {

class MigrationIndex {
 public:
  // Indexes the regular files directly in `dir`. Refuses the source, as
  // "failed to init driver with path <dir>: ...", when the directory cannot be
  // listed or two files share a version and a direction.
  static Result<MigrationIndex> build(const FileTree& tree, const std::string& dir);

  std::optional<uint64_t> first() const;
  std::optional<uint64_t> next(uint64_t version) const;  // only for an indexed version
  std::optional<uint64_t> prev(uint64_t version) const;  // only for an indexed version
  bool contains(uint64_t version) const { return migrations_.count(version) != 0; }
  // Every indexed version, ascending.
  std::vector<uint64_t> versions() const;
  // The nearest indexed versions below and above any `version`.
  std::optional<uint64_t> nearestBelow(uint64_t version) const;
  std::optional<uint64_t> nearestAbove(uint64_t version) const;
  bool hasUp(uint64_t version) const;
  bool hasDown(uint64_t version) const;

  // The file's whole text, or no value when the version has no file in that direction.
  Result<std::optional<std::string>> readUp(uint64_t version) const;
  Result<std::optional<std::string>> readDown(uint64_t version) const;

  // The file name within dir(), or empty when the version has no file in that direction.
  std::string fileName(uint64_t version, bool up) const;

  // "<operation> <dir>: file does not exist", the source's not-found text.
  Error notFound(const std::string& operation) const;
  const std::string& dir() const { return dir_; }

 private:
  struct Files {
    std::optional<std::string> up;  // file names within dir_
    std::optional<std::string> down;
  };
  Result<std::optional<std::string>> read(const std::optional<std::string>& name) const;

  const FileTree* tree_ = nullptr;
  std::string dir_;
  std::map<uint64_t, Files> migrations_;
};

}  // namespace kovrin
