// A directory on disk as the engine's file tree, for programs that run the engine over
// migration files of their own.
#pragma once

#include <string>
#include <vector>

#include "engine/file_tree.h"

namespace kovrin::bench {

class DiskFileTree : public FileTree {
 public:
  explicit DiskFileTree(std::string root) : root_(std::move(root)) {}
  Result<std::vector<DirEntry>> list(const std::string& dir) const override;
  Result<std::string> read(const std::string& path) const override;

 private:
  std::string root_;
};

}  // namespace kovrin::bench
