/*
 * Serves directory listings and file contents from a flat array of embedded files, deriving the
 * directories from the slashes in their paths.
 */
#include "migrate/embedded_files.h"

#include <algorithm>
#include <set>

namespace migrate {

kovrin::Result<std::vector<kovrin::DirEntry>> EmbeddedTree::list(const std::string& dir) const {
  const std::string prefix = dir + "/";
  std::set<std::string> files, dirs;  // ordered by name
  for (const EmbeddedFile& file : files_) {
    // The slash ending the prefix keeps "sql/post" from matching "sql/postgres/...", and a path
    // equal to the prefix is dropped because no name would remain.
    if (file.path.size() <= prefix.size() || file.path.substr(0, prefix.size()) != prefix) continue;
    std::string_view rest = file.path.substr(prefix.size());
    auto slash = rest.find('/');
    // Listing "sql" turns "sql/postgres/a.sql" into the directory "postgres"; the set keeps it
    // once however many files lie below.
    if (slash == std::string_view::npos)
      files.emplace(rest);
    else
      dirs.emplace(rest.substr(0, slash));
  }
  if (files.empty() && dirs.empty()) return kovrin::Error::make("open " + dir + ": file does not exist");
  std::vector<kovrin::DirEntry> entries;
  entries.reserve(dirs.size() + files.size());
  for (const auto& name : dirs) entries.push_back({name, true});
  for (const auto& name : files) entries.push_back({name, false});
  // Directories and files were appended as two sorted runs; this merges them into one name order.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return entries;
}

kovrin::Result<std::string> EmbeddedTree::read(const std::string& path) const {
  for (const EmbeddedFile& file : files_)
    if (file.path == path) return std::string(file.text);
  return kovrin::Error::make("open " + path + ": file does not exist");
}

const EmbeddedTree& sqlFiles() {
  static const EmbeddedTree tree;
  return tree;
}

}  // namespace migrate
