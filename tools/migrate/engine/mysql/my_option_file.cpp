#include "engine/mysql/my_option_file.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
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

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// As the clients match a group's name: in any letter case ([CLIENT]), blanks before the ']'
// dropped, blanks after the '[' kept ("[ client]" is another group).
bool isClientGroup(std::string_view g) {
  while (!g.empty() && (g.back() == ' ' || g.back() == '\t')) g.remove_suffix(1);
  for (std::string_view name : {"client", "client-server", "client-mariadb"})
    if (equalsIgnoringCase(g, name)) return true;
  return false;
}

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

// The same file under any of its names.
std::string identity(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return path;
  std::string out = real;
  std::free(real);
  return out;
}

struct Reader {
  OptionFileCredentials found;
  std::set<std::string> read;     // every file read so far: an include of one is skipped
  std::set<std::string> reading;  // the files whose includes are being followed now
  bool loopReported = false;

  void warn(std::string text) {
    if (std::find(found.warnings.begin(), found.warnings.end(), text) == found.warnings.end())
      found.warnings.push_back(std::move(text));
  }

  enum class Outcome { read, unreadable, worldWritable };

  // When the file is not read, `why` says why.
  Outcome readFile(const std::string& path, int depth, std::string& why) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
      why = "open " + path + ": " + reason(errno);
      return Outcome::unreadable;
    }
    if (st.st_mode & S_IWOTH) {  // anyone could have written it: ignored, as by the clients
      why = path + " is world-writable and therefore ignored";
      return Outcome::worldWritable;
    }
    std::ifstream in(path);
    if (!in) {
      why = "open " + path + ": " + reason(errno);
      return Outcome::unreadable;
    }
    const std::string self = identity(path);
    read.insert(self);
    reading.insert(self);
    std::string group, line;
    for (int number = 1; std::getline(in, line); ++number) {
      std::string_view l = trim(line);
      if (l.empty() || l.front() == '#' || l.front() == ';') continue;
      if (l.front() == '!') {
        include(l, path, number, depth);
        continue;
      }
      if (l.front() == '[') {
        auto close = l.find(']');
        group = std::string(l.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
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
    reading.erase(self);
    return Outcome::read;
  }

  // A file that may well be missing; one that anyone may write is ignored, and named once.
  void readIfThere(const std::string& path, int depth) {
    std::string why;
    if (readFile(path, depth, why) == Outcome::worldWritable) warn("option file " + why);
  }

  // An included file is read once: a file that includes itself, or a directory that holds
  // the file including it, would otherwise be read again at every level, each level
  // multiplying the reads.
  void includeFile(const std::string& target, const std::string& directive, const std::string& from, int line,
                   int depth) {
    const std::string file = identity(target);
    if (reading.count(file) && !loopReported) {
      loopReported = true;
      warn("option files include one another in a loop ('" + directive + "' in " + from + " at line " +
           std::to_string(line) + "): each file is read once");
    }
    if (!read.count(file)) readIfThere(target, depth + 1);
  }

  void include(std::string_view directive, const std::string& from, int line, int depth) {
    // The clients' limit: files ten includes deep are read, their own includes are not.
    if (depth >= kMaxIncludeDepth) {
      warn("skipping '" + std::string(directive) +
           "' directive as maximum include recursion level was reached in file " + from + " at line " +
           std::to_string(line));
      return;
    }
    auto word = directive.substr(0, directive.find_first_of(" \t"));
    std::string target(trim(directive.substr(word.size())));
    if (!target.empty() && target.front() != '/') target = from.substr(0, from.rfind('/') + 1) + target;
    if (word == "!include") {
      includeFile(target, std::string(directive), from, line, depth);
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
      for (const auto& n : names) includeFile(target + "/" + n, std::string(directive), from, line, depth);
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
  for (const auto& f : files) reader.readIfThere(f, 0);
  if (!namedFile.empty() && reader.readFile(namedFile, 0, why) != Reader::Outcome::read)
    return Error::make(std::string(optionFileOption.info.name) + ": " + why);
  return reader.found;
}

}  // namespace kovrin::mysql
