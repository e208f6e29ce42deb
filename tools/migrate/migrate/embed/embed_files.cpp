// Build step: turns the files below <root>/<top> into a C++ source that defines the
// embedded file set, so that the program never reads migrations from disk.
//   kovrin_embed <root> <top> <output.cpp>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/migration_names.h"

namespace fs = std::filesystem;

// The set holds one directory per dialect directly below `top` (each dialect's description
// names its own, and the session refuses a dialect whose directory is missing): by name, sorted.
std::vector<std::string> dialectDirectories(const fs::path& root, const std::string& top) {
  std::vector<std::string> dirs;
  for (const auto& entry : fs::directory_iterator(root / top))
    if (entry.is_directory()) dirs.push_back(entry.path().filename().generic_string());
  std::sort(dirs.begin(), dirs.end());
  return dirs;
}

// The set's rules, checked before anything is embedded: files only directly in the dialects'
// directories, the same file names in each, and every name a migration file name that both the
// session's and the engine's patterns accept. Returns the problems found.
std::vector<std::string> checkMigrationSet(const std::vector<std::string>& paths, const std::string& top,
                                           const std::vector<std::string>& dialects) {
  const std::regex& sessionPattern = kovrin::sqlMigrationFileName();
  const std::regex& enginePattern = kovrin::migrationFileName();
  std::string directories;
  for (size_t i = 0; i < dialects.size(); ++i)
    directories += (i == 0 ? "" : i + 1 == dialects.size() ? " and " : ", ") + top + "/" + dialects[i];
  std::map<std::string, std::set<std::string>> names;
  std::vector<std::string> problems;
  for (const std::string& path : paths) {
    const std::string rest = path.substr(top.size() + 1);
    const auto slash = rest.find('/');
    const std::string dir = slash == std::string::npos ? "" : rest.substr(0, slash);
    const std::string name = slash == std::string::npos ? rest : rest.substr(slash + 1);
    if (std::find(dialects.begin(), dialects.end(), dir) == dialects.end() || name.find('/') != std::string::npos) {
      problems.push_back(path + ": only files directly in " + directories + " belong to the set");
      continue;
    }
    if (!std::regex_match(name, sessionPattern) || !std::regex_match(name, enginePattern))
      problems.push_back(path + ": not a migration file name (<digits>_<title without dots>.up.sql or .down.sql)");
    names[dir].insert(name);
  }
  for (const std::string& dialect : dialects)
    for (const std::string& name : names[dialect])
      for (const std::string& other : dialects)
        if (!names[other].count(name))
          problems.push_back(top + "/" + dialect + "/" + name + ": missing in " + top + "/" + other);
  for (const auto& [dir, files] : names) {
    std::map<std::string, int> perVersionAndDirection;
    for (const std::string& name : files) {
      std::smatch m;
      if (!std::regex_match(name, m, sessionPattern)) continue;
      std::string digits = m[1].str();
      digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
      if (++perVersionAndDirection[digits + " " + m[2].str()] == 2)
        problems.push_back(top + "/" + dir + "/" + name + ": a second " + m[2].str() + " file for version " + digits);
    }
  }
  return problems;
}

// The tables the set's texts create or rename to, in both dialects: what a version table
// must not be called. Names are quoted in the set (`name` or "name"); a bare word is taken too.
std::set<std::string> createdTables(const std::string& text) {
  static const std::regex created(
      R"re((?:CREATE\s+TABLE(?:\s+IF\s+NOT\s+EXISTS)?|RENAME\s+(?:TO|AS)|RENAME\s+TABLE\s+\S+\s+TO)\s+)re"
      R"re((?:`([^`]+)`|"([^"]+)"|([A-Za-z_][A-Za-z0-9_$]*)))re",
      std::regex::icase);
  std::set<std::string> names;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), created); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    names.insert(m[1].matched ? m[1].str() : m[2].matched ? m[2].str() : m[3].str());
  }
  return names;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: kovrin_embed <root> <top> <output.cpp>\n";
    return 2;
  }
  const fs::path root = argv[1];
  const std::string top = argv[2];
  std::vector<std::string> paths;  // relative to root, with '/' separators
  for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
    if (entry.is_regular_file()) paths.push_back(fs::relative(entry.path(), root).generic_string());
  }
  std::sort(paths.begin(), paths.end());
  if (auto problems = checkMigrationSet(paths, top, dialectDirectories(root, top)); !problems.empty()) {
    std::cerr << "kovrin_embed: the migration set breaks its rules:\n";
    for (const auto& problem : problems) std::cerr << "  " << problem << "\n";
    return 1;
  }

  std::ostringstream out;
  out << "// Generated at build time from the migration files. Do not edit.\n"
         "#include \"migrate/embedded_files.h\"\n\nnamespace migrate {\nnamespace {\n";
  for (size_t i = 0; i < paths.size(); ++i) {
    std::ifstream in(root / paths[i], std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
      std::cerr << "kovrin_embed: cannot read " << paths[i] << "\n";
      return 1;
    }
    out << "const char file" << i << "[] = {";
    for (size_t b = 0; b < bytes.size(); ++b) {
      if (b % 24 == 0) out << "\n";
      out << static_cast<int>(static_cast<signed char>(bytes[b])) << ",";
    }
    out << "0};\n";
    out << "constexpr size_t size" << i << " = " << bytes.size() << ";\n";
  }
  std::set<std::string> tables;
  for (const std::string& path : paths) {
    std::ifstream in(root / path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const std::string& name : createdTables(text)) tables.insert(name);
  }
  out << "const std::string_view tables[] = {\n";
  for (const std::string& name : tables) {
    out << "  \"";
    for (char c : name) out << (c == '"' || c == '\\' ? "\\" : "") << c;
    out << "\",\n";
  }
  if (tables.empty()) out << "  \"\",\n";
  out << "};\n";
  out << "const EmbeddedFile files[] = {\n";
  for (size_t i = 0; i < paths.size(); ++i)
    out << "  {\"" << paths[i] << "\", std::string_view(file" << i << ", size" << i << ")},\n";
  if (paths.empty()) out << "  {\"\", std::string_view()},\n";
  out << "};\n}  // namespace\n\n"
      << "std::span<const EmbeddedFile> embeddedFiles() { return std::span<const EmbeddedFile>(files, " << paths.size()
      << "); }\n\n"
      << "std::span<const std::string_view> embeddedTableNames() { return std::span<const std::string_view>(tables, "
      << tables.size() << "); }\n\n}  // namespace migrate\n";

  // Rewrite only on change, so that an unchanged set does not rebuild the program.
  const std::string text = out.str();
  std::ifstream previous(argv[3], std::ios::binary);
  std::string old((std::istreambuf_iterator<char>(previous)), std::istreambuf_iterator<char>());
  if (old != text) std::ofstream(argv[3], std::ios::binary) << text;
  return 0;
}
