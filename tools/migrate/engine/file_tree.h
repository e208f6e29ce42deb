// A read-only tree of files: the embedded migration set, or a directory on disk
// for tools and benchmarks built on the engine.
#pragma once

#include <string>
#include <vector>

#include "engine/error.h"

namespace kovrin {

struct DirEntry {
  std::string name;
  bool isDirectory = false;
};

class FileTree {
 public:
  virtual ~FileTree() = default;
  // Entries directly in `dir`, in ascending name order.
  virtual Result<std::vector<DirEntry>> list(const std::string& dir) const = 0;
  // The whole text of the file at `path` ("dir/name").
  virtual Result<std::string> read(const std::string& path) const = 0;
};

}  // namespace kovrin
