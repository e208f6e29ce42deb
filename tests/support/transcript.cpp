#include "support/transcript.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "migrate/embedded_files.h"

#ifndef KOVRIN_TEST_SOURCE_DIR
#define KOVRIN_TEST_SOURCE_DIR "tests"
#endif

namespace kovrin::testing {

namespace {

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  if (from.empty()) return s;
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
  return s;
}

// "sql/postgres/02105_node.up.sql" -> "02105 up"
std::string shortName(std::string_view path) {
  auto base = path.substr(path.rfind('/') + 1);
  auto version = base.substr(0, base.find('_'));
  bool up = base.find(".up.") != std::string_view::npos;
  return std::string(version) + (up ? " up" : " down");
}

}  // namespace

std::string asLogged(Dialect dialect, std::string text) {
  if (dialect != Dialect::mysql) return text;
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  size_t begin = 0;
  while (begin < text.size() && isSpace(text[begin])) ++begin;
  size_t end = text.size();
  while (end > begin && (text[end - 1] == ';' || isSpace(text[end - 1]))) --end;
  text = text.substr(begin, end - begin);
  // The log table holds three-byte UTF-8 only; a four-byte character is logged as its bytes
  // written \xF0\x9F\x9A\x80.
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0xF0 && i + 3 < text.size()) {
      static const char* hex = "0123456789ABCDEF";
      for (size_t j = i; j < i + 4; ++j) {
        auto b = static_cast<unsigned char>(text[j]);
        out += "\\x";
        out += hex[b >> 4];
        out += hex[b & 15];
      }
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

namespace {

// Text as logged -> "<text of 02111 up = 02111 down>" for the dialect's files; several files
// may share a text.
std::map<std::string, std::string> migrationTexts(Dialect dialect) {
  const std::string dir = std::string("sql/") + dialectName(dialect) + "/";
  std::map<std::string, std::string> names;
  for (auto& f : migrate::embeddedFiles()) {
    if (f.path.rfind(dir, 0) != 0) continue;
    std::string text = asLogged(dialect, std::string(f.text));
    if (text.empty()) continue;
    auto& name = names[text];
    name += (name.empty() ? "" : " = ") + shortName(f.path);
  }
  for (auto& [text, name] : names) name = "<text of " + name + ">";
  return names;
}

std::string oneLine(const std::string& s) { return replaceAll(replaceAll(s, "\\", "\\\\"), "\n", "\\n"); }

// A text of the set sent behind a statement of the driver's own in the same query ("SET LOCAL
// lock_timeout = 200;" and the text): that statement and the text's name; empty otherwise.
std::string knownBehindOwnStatement(const std::map<std::string, std::string>& known, const std::string& sent) {
  const auto end = sent.find(';');
  if (end == std::string::npos) return "";
  auto it = known.find(sent.substr(end + 1));
  return it == known.end() ? "" : sent.substr(0, end + 1) + it->second;
}

std::string goldenPath(const std::string& relativePath) {
  return std::string(KOVRIN_TEST_SOURCE_DIR) + "/golden/" + relativePath;
}

}  // namespace

namespace {

std::string keyOf(const std::string& keyText) {
  auto sum = static_cast<uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(keyText.data()), static_cast<uInt>(keyText.size())));
  return std::to_string(static_cast<uint32_t>(uint64_t{sum} * 1486364155u));
}

}  // namespace

std::string expectedLockKey(const ScratchDatabase& db) {
  return keyOf(db.dialect() == Dialect::postgres
                   ? std::string("public") + '\0' + "schema_migrations" + '\0' + "/" + db.name()
                   : db.name() + ":schema_migrations");
}

std::string expectedDatabaseLockKey(const ScratchDatabase& db) {
  return keyOf(std::string("public") + '\0' + "schema_migrations" + '\0' + db.name());
}

namespace {

// The client sends a statement's release (MariaDB's "Close stmt") without waiting for an
// answer, so the server may log it after what another connection sent next: it is put back
// behind its own connection's statement before it.
std::vector<LoggedStatement> inSendingOrder(std::vector<LoggedStatement> statements) {
  for (size_t i = 1; i < statements.size(); ++i) {
    if (statements[i].kind != "Close stmt") continue;
    size_t own = i;
    while (own > 0 && statements[own - 1].session != statements[i].session) --own;
    if (own == 0 || own == i) continue;
    std::rotate(statements.begin() + static_cast<std::ptrdiff_t>(own),
                statements.begin() + static_cast<std::ptrdiff_t>(i),
                statements.begin() + static_cast<std::ptrdiff_t>(i) + 1);
  }
  return statements;
}

}  // namespace

std::string renderTranscript(const std::vector<LoggedStatement>& logged, const ScratchDatabase& db) {
  const std::vector<LoggedStatement> statements = inSendingOrder(logged);
  static std::map<Dialect, std::map<std::string, std::string>> texts;
  if (!texts.count(db.dialect())) texts[db.dialect()] = migrationTexts(db.dialect());
  const auto& known = texts[db.dialect()];
  const std::string key = expectedLockKey(db);
  const std::string dbKey = db.dialect() == Dialect::postgres ? expectedDatabaseLockKey(db) : "";
  auto placeholders = [&](const std::string& text) {
    // The longer number first, in case one key's digits contain the other's.
    std::string out = text;
    if (dbKey.size() > key.size()) out = replaceAll(out, dbKey, "<db key>");
    out = replaceAll(out, key, "<key>");
    if (!dbKey.empty()) out = replaceAll(out, dbKey, "<db key>");
    return replaceAll(out, db.name(), "<db>");
  };

  std::ostringstream out;
  std::map<int64_t, int> sessionNumber;
  int64_t currentSession = statements.empty() ? 0 : statements.front().session;
  bool afterCommit = false;
  for (auto& s : statements) {
    if (!sessionNumber.count(s.session)) sessionNumber[s.session] = static_cast<int>(sessionNumber.size()) + 1;
    if (s.session != currentSession) {
      // A second connection is itself a deviation: the tool runs on one.
      out << "-- session " << sessionNumber[s.session] << "\n";
      currentSession = s.session;
    }
    // Migration texts come right after the commit of a dirty mark; elsewhere a statement that
    // happens to equal a file (a down file that is one DROP TABLE) stays as it is.
    const bool sentText = (s.kind == "query" || s.kind == "Query") && afterCommit;
    // A batch of version marks sent as one text ends with its last commit.
    const std::string batchEnd = "; COMMIT";
    afterCommit =
        s.text == "COMMIT" || (s.text.size() > batchEnd.size() &&
                               s.text.compare(s.text.size() - batchEnd.size(), batchEnd.size(), batchEnd) == 0);
    std::string text;
    if (sentText && s.text.empty())
      text = "<empty text>";
    else if (auto it = known.find(s.text); sentText && it != known.end())
      text = it->second;
    else if (auto behind = sentText ? knownBehindOwnStatement(known, s.text) : std::string(); !behind.empty())
      text = behind;
    else
      text = oneLine(placeholders(s.text));
    out << s.kind;
    if (!text.empty()) out << " " << text;
    if (!s.params.empty()) out << " | " << placeholders(s.params);
    out << "\n";
  }
  return out.str();
}

std::string readGolden(const std::string& relativePath) {
  std::ifstream in(goldenPath(relativePath));
  if (!in) return "(missing golden file " + relativePath + ")\n";
  std::string line, out;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    out += line + "\n";
  }
  return out;
}

void updateGoldenIfAsked(const std::string& relativePath, const std::string& actual) {
  const char* flag = std::getenv("KOVRIN_UPDATE_GOLDEN");
  if (!flag || std::string(flag) != "1") return;
  std::string header;
  {
    std::ifstream in(goldenPath(relativePath));
    std::string line;
    while (in && std::getline(in, line) && (line.empty() || line[0] == '#')) header += line + "\n";
  }
  std::ofstream out(goldenPath(relativePath));
  if (!out) throw std::runtime_error("cannot write " + goldenPath(relativePath));
  out << header << actual;
}

}  // namespace kovrin::testing
