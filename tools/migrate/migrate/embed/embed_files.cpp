// Build step: turns the files below <root>/<top> into a C++ source that defines the
// embedded file set, so that the program never reads migrations from disk.
//   kovrin_embed <root> <top> <output.cpp>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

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

  std::ostringstream out;
  out << "// Generated at build time from the migration files. Do not edit.\n"
         "#include \"embedded_files.h\"\n\nnamespace migrate {\nnamespace {\n";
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
  out << "const EmbeddedFile files[] = {\n";
  for (size_t i = 0; i < paths.size(); ++i)
    out << "  {\"" << paths[i] << "\", std::string_view(file" << i << ", size" << i << ")},\n";
  if (paths.empty()) out << "  {\"\", std::string_view()},\n";
  out << "};\n}  // namespace\n\n"
      << "std::span<const EmbeddedFile> embeddedFiles() { return std::span<const EmbeddedFile>(files, "
      << paths.size() << "); }\n\n}  // namespace migrate\n";

  // Rewrite only on change, so that an unchanged set does not rebuild the program.
  const std::string text = out.str();
  std::ifstream previous(argv[3], std::ios::binary);
  std::string old((std::istreambuf_iterator<char>(previous)), std::istreambuf_iterator<char>());
  if (old != text) std::ofstream(argv[3], std::ios::binary) << text;
  return 0;
}
