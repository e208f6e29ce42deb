/*
 * Serves the engine's directory listings and file reads from disk, joining each path to the stored
 * root; failures to open come back as an error naming the path without that root.
 */
#include "disk_file_tree.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace kovrin::bench {

Result<std::vector<DirEntry>> DiskFileTree::list(const std::string& dir) const {
  std::error_code ec;
  std::vector<DirEntry> entries;
  for (std::filesystem::directory_iterator it(root_ + "/" + dir, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back({it->path().filename().string(), it->is_directory()});
  // Catches both a failed open and a failed step midway, so a partial listing is not returned.
  if (ec) return Error::make("open " + dir + ": " + ec.message());
  // Directory iteration order is unspecified; sorting by name makes the result repeatable.
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

Result<std::string> DiskFileTree::read(const std::string& path) const {
  std::ifstream in(root_ + "/" + path, std::ios::binary);
  if (!in) return Error::make("open " + path + ": file does not exist");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace kovrin::bench
