// The migration set built into the program: the files below sql/, as generated at build time.
#pragma once

#include <span>
#include <string_view>

#include "engine/file_tree.h"

namespace migrate {

struct EmbeddedFile {
  std::string_view path;  // e.g. "sql/postgres/00001_init_schema.up.sql"
  std::string_view text;
};

std::span<const EmbeddedFile> embeddedFiles();

// Every table a text of the set creates (or renames a table to), in either dialect, as the
// build read them from the texts; sorted.
std::span<const std::string_view> embeddedTableNames();

// The embedded set as a read-only file tree.
class EmbeddedTree : public kovrin::FileTree {
 public:
  explicit EmbeddedTree(std::span<const EmbeddedFile> files = embeddedFiles()) : files_(files) {}
  kovrin::Result<std::vector<kovrin::DirEntry>> list(const std::string& dir) const override;
  kovrin::Result<std::string> read(const std::string& path) const override;

 private:
  std::span<const EmbeddedFile> files_;
};

// The set that the program carries.
const EmbeddedTree& sqlFiles();

}  // namespace migrate
