#include "engine/mysql/my_option_file.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>

#include "engine/mysql/my_dialect.h"

namespace kovrin::mysql {

namespace {

constexpr int kMaxIncludeDepth = 10;

std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool isClientGroup(std::string_view g) { return g == "client" || g == "client-server" || g == "client-mariadb"; }

// "user-name" and "user_name" are the same option.
std::string optionName(std::string_view key) {
  std::string name(trim(key));
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}

// A value: quoted (the quotes removed) or plain up to a '#' comment; escapes as the
// clients read them.
std::string optionValue(std::string_view raw) {
  raw = trim(raw);
  char quote = 0;
  if (!raw.empty() && (raw.front() == '\'' || raw.front() == '"')) {
    quote = raw.front();
    raw.remove_prefix(1);
  }
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (quote && c == quote) break;
    if (!quote && c == '#') break;
    if (c == '\\' && i + 1 < raw.size()) {
      const char n = raw[++i];
      switch (n) {
        case 'b':
          out += '\b';
          break;
        case 't':
          out += '\t';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 's':
          out += ' ';
          break;
        case '\\':
          out += '\\';
          break;
        case '\'':
          out += '\'';
          break;
        case '"':
          out += '"';
          break;
        default:
          out += '\\';
          out += n;  // not an escape: kept as written
      }
      continue;
    }
    out += c;
  }
  return quote ? out : std::string(trim(out));
}

std::string reason(int error) {
  std::string text = std::strerror(error);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

struct Reader {
  OptionFileCredentials found;

  // False when the file cannot be read; `why` then says so.
  bool readFile(const std::string& path, int depth, std::string& why) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
      why = "open " + path + ": " + reason(errno);
      return false;
    }
    if (st.st_mode & S_IWOTH) {  // anyone could have written it: ignored, as by the clients
      why = path + " is world-writable and therefore ignored";
      return false;
    }
    std::ifstream in(path);
    if (!in) {
      why = "open " + path + ": " + reason(errno);
      return false;
    }
    std::string group, line;
    while (std::getline(in, line)) {
      std::string_view l = trim(line);
      if (l.empty() || l.front() == '#' || l.front() == ';') continue;
      if (l.front() == '!') {
        include(l, path, depth);
        continue;
      }
      if (l.front() == '[') {
        auto close = l.find(']');
        group = std::string(trim(l.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1)));
        continue;
      }
      if (!isClientGroup(group)) continue;
      auto eq = l.find('=');
      const std::string name = optionName(l.substr(0, eq));
      // A bare "password" asks the clients to prompt: no password here.
      if (eq == std::string_view::npos) continue;
      if (name == "user") found.user = optionValue(l.substr(eq + 1));
      if (name == "password") found.password = optionValue(l.substr(eq + 1));
    }
    return true;
  }

  // Included files that are missing are skipped, as by the clients.
  void include(std::string_view directive, const std::string& from, int depth) {
    if (depth >= kMaxIncludeDepth) return;
    std::string ignored;
    auto word = directive.substr(0, directive.find_first_of(" \t"));
    std::string target(trim(directive.substr(word.size())));
    if (!target.empty() && target.front() != '/') target = from.substr(0, from.rfind('/') + 1) + target;
    if (word == "!include") {
      readFile(target, depth + 1, ignored);
    } else if (word == "!includedir") {
      std::vector<std::string> names;
      if (DIR* dir = opendir(target.c_str())) {
        while (dirent* e = readdir(dir)) {
          std::string n = e->d_name;
          if (n.size() > 4 && n.compare(n.size() - 4, 4, ".cnf") == 0) names.push_back(n);
        }
        closedir(dir);
      }
      std::sort(names.begin(), names.end());
      for (const auto& n : names) readFile(target + "/" + n, depth + 1, ignored);
    }
  }
};

}  // namespace

std::vector<std::string> defaultOptionFiles() {
  std::vector<std::string> files = {"/etc/my.cnf", "/etc/mysql/my.cnf"};
  if (const char* home = std::getenv("HOME"); home && *home) files.push_back(std::string(home) + "/.my.cnf");
  return files;
}

Result<OptionFileCredentials> readOptionFiles(const std::vector<std::string>& files, const std::string& namedFile) {
  Reader reader;
  std::string why;
  for (const auto& f : files) reader.readFile(f, 0, why);  // a default file may well be missing
  if (!namedFile.empty() && !reader.readFile(namedFile, 0, why))
    return Error::make(std::string(optionFileOption.info.name) + ": " + why);
  return reader.found;
}

}  // namespace kovrin::mysql
