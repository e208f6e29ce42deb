/*
 * Splits a SQL text into statements and reports the first one that keeps the text from running
 * inside a wrapping transaction. Scanner::next() reduces each statement to upper-case words and
 * string bodies; scanText() hands it to transactionControl(), then to refusedInTransactionBlock(),
 * and stops at the first match. Both judge by the position of words, so a change in what the
 * scanner counts as a word changes their answers. The scanner keeps its offset and line between
 * calls, so reported lines count from the start of the whole text.
 */
#include "engine/postgres/pg_text_scan.h"

#include <cctype>
#include <optional>
#include <vector>

namespace kovrin::postgres {

namespace {

// Bytes from 0x80 up count as letters, which keeps a multi-byte UTF-8 name in one word. The cast
// matters because isalpha() is undefined for a negative char.
bool identifierStart(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalpha(u) || c == '_' || u >= 0x80;
}

// Digits and "$" may continue a word but not start one, so the "$" in a$b$c never opens a
// dollar-quoted body.
bool identifierPart(char c) { return identifierStart(c) || std::isdigit(static_cast<unsigned char>(c)) || c == '$'; }

std::string upper(std::string_view word) {
  std::string out(word);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// One statement as the scan saw it: its words in upper case (quoted identifiers as "\"", so
// that they count without ever matching a keyword), the bodies of its quoted strings, and
// the line its first word is on.
struct Statement {
  std::vector<std::string> words;
  // Views into the scanned text, so that text must outlive the statement.
  std::vector<std::string_view> strings;
  size_t line = 0;
};

class Scanner {
 public:
  explicit Scanner(std::string_view text) : t_(text) {}

  // The next statement, or one without words at the end of the text.
  Statement next() {
    Statement st;
    int depth = 0;
    // Inside the body of CREATE FUNCTION ... BEGIN ATOMIC ... END, whose statements end in ";"
    // too: how many BEGIN ATOMIC and CASE are not yet closed by END.
    int atomic = 0;
    while (i_ < t_.size()) {
      const char c = t_[i_];
      const char after = i_ + 1 < t_.size() ? t_[i_ + 1] : '\0';
      if (c == '\n') {
        ++line_;
        ++i_;
      } else if (c == '-' && after == '-') {
        while (i_ < t_.size() && t_[i_] != '\n') ++i_;
      } else if (c == '/' && after == '*') {
        skipBlockComment();
      } else if (c == '\'') {
        st.strings.push_back(quoted('\'', escapes_));
      } else if (c == '"') {
        // Noted before quoted() moves on, so a name that spans lines is recorded at the line of
        // its opening quote.
        note(st, "\"");
        quoted('"', false);
      } else if (c == '$' && (identifierStart(after) || after == '$')) {
        // A parameter such as $1 fails this test, since a tag cannot start with a digit.
        if (auto body = dollarQuoted()) {
          st.strings.push_back(*body);
        } else {
          ++i_;
        }
      } else if (identifierStart(c)) {
        const size_t start = i_;
        while (i_ < t_.size() && identifierPart(t_[i_])) ++i_;
        const std::string word = upper(t_.substr(start, i_ - start));
        // E'...' is a string with backslash escapes, not a word.
        escapes_ = word == "E" && i_ < t_.size() && t_[i_] == '\'';
        // Skips the reset at the end of the loop: i_ is already on the quote, and the next pass
        // must still see escapes_ set.
        if (escapes_) continue;
        // The current word is noted only further down, so back() is still the word before it. In
        // BEGIN ATOMIC SELECT CASE WHEN a THEN 1 END; END; the count goes 1, 2, 1, 0, and only the
        // last ";" ends the statement.
        if (word == "ATOMIC" && st.words.size() > 1 && st.words.front() == "CREATE" && st.words.back() == "BEGIN")
          ++atomic;
        else if (atomic > 0 && word == "CASE")
          ++atomic;
        else if (atomic > 0 && word == "END")
          --atomic;
        note(st, word);
        continue;
      } else if (c == '(') {
        ++depth;
        ++i_;
      } else if (c == ')') {
        // A stray ")" must not take the depth below zero, or no later ";" at the outer level would
        // match depth == 0.
        if (depth > 0) --depth;
        ++i_;
      } else if (c == ';' && depth == 0 && atomic == 0) {
        ++i_;
        // Empty statements, as in ";;", are passed over, because scanText() takes a statement
        // without words for the end of the text.
        if (!st.words.empty()) return st;
      } else {
        ++i_;
      }
      escapes_ = false;
    }
    return st;
  }

 private:
  void note(Statement& st, std::string word) {
    if (st.words.empty()) st.line = line_;
    st.words.push_back(std::move(word));
  }

  void skipBlockComment() {
    int depth = 0;
    while (i_ < t_.size()) {
      if (t_.compare(i_, 2, "/*") == 0) {
        ++depth;
        i_ += 2;
      } else if (t_.compare(i_, 2, "*/") == 0) {
        i_ += 2;
        if (--depth == 0) return;
      } else {
        if (t_[i_] == '\n') ++line_;
        ++i_;
      }
    }
  }

  // From the opening quote to past the closing one; a doubled quote stands for itself. Returns
  // what lies between.
  std::string_view quoted(char quote, bool backslashEscapes) {
    const size_t start = ++i_;
    while (i_ < t_.size()) {
      const char c = t_[i_];
      if (c == '\n') ++line_;
      if (backslashEscapes && c == '\\') {
        // The escaped character is stepped over unseen, so a newline after the backslash has to be
        // counted here.
        if (i_ + 1 < t_.size() && t_[i_ + 1] == '\n') ++line_;
        i_ += 2;
      } else if (c == quote && i_ + 1 < t_.size() && t_[i_ + 1] == quote) {
        i_ += 2;
      } else if (c == quote) {
        // The length is taken before i_ moves past the closing quote. Doubled quotes stay doubled
        // in the result: 'it''s' gives it''s.
        return t_.substr(start, i_++ - start);
      } else {
        ++i_;
      }
    }
    return t_.substr(start);
  }

  // $tag$ ... $tag$; none when what follows the '$' is no tag (the scan goes on after the '$').
  std::optional<std::string_view> dollarQuoted() {
    size_t end = i_ + 1;
    while (end < t_.size() && t_[end] != '$') {
      if (!identifierPart(t_[end]) || t_[end] == '$') return std::nullopt;
      ++end;
    }
    if (end >= t_.size()) return std::nullopt;
    // The tag keeps both "$" signs, so a $$ inside $fn$ ... $fn$ does not close it. With i_ at 10,
    // $fn$ has end at 13, a tag of 4 characters and its body from 14.
    const std::string_view tag = t_.substr(i_, end - i_ + 1);
    const size_t bodyStart = end + 1;
    const size_t close = t_.find(tag, bodyStart);
    // Without a closing tag, the rest of the text is the body.
    const size_t bodyEnd = close == std::string_view::npos ? t_.size() : close;
    for (size_t k = i_; k < bodyEnd; ++k)
      if (t_[k] == '\n') ++line_;
    i_ = close == std::string_view::npos ? t_.size() : close + tag.size();
    return t_.substr(bodyStart, bodyEnd - bodyStart);
  }

  std::string_view t_;
  size_t i_ = 0;
  size_t line_ = 1;
  bool escapes_ = false;
};

// Expects `word` in upper case. Only whole words match: COMMITTED is no COMMIT, because the "T"
// after it continues the word.
bool mentionsWord(std::string_view body, std::string_view word) {
  const std::string text = upper(body);
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const bool startsWord = at == 0 || !identifierPart(text[at - 1]);
    const size_t end = at + word.size();
    if (startsWord && (end >= text.size() || !identifierPart(text[end]))) return true;
  }
  return false;
}

std::string at(const std::string& what, const Statement& st) { return what + " in line " + std::to_string(st.line); }

// Why the statement controls the transaction itself; empty when it does not.
std::string transactionControl(const Statement& st) {
  const auto& w = st.words;
  // Needs at least one word, which the loop in scanText() ensures.
  const std::string& first = w[0];
  const std::string second = w.size() > 1 ? w[1] : "";
  // Only the first word is compared, so CREATE TEMP TABLE ... ON COMMIT DROP does not match.
  for (const char* word : {"BEGIN", "COMMIT", "END", "ROLLBACK", "ABORT", "SAVEPOINT", "RELEASE"})
    if (first == word) return "it carries its own transaction control (" + at(first, st) + ")";
  if ((first == "START" || first == "PREPARE") && second == "TRANSACTION")
    return "it carries its own transaction control (" + at(first + " TRANSACTION", st) + ")";
  if (first == "CALL") return "it calls a procedure, which may control its own transaction (" + at("CALL", st) + ")";
  // The body of a DO block is a string to the scanner, so its words are not in st.words and must
  // be searched for separately.
  if (first == "DO")
    for (std::string_view body : st.strings)
      if (mentionsWord(body, "COMMIT") || mentionsWord(body, "ROLLBACK"))
        return "it carries its own transaction control (" + at("a DO block that commits", st) + ")";
  return {};
}

// The statement's name when the server refuses it inside a transaction block; empty otherwise.
std::string refusedInTransactionBlock(const Statement& st) {
  const auto& w = st.words;
  // Positions past the end read as "", which lets the tests below skip bounds checks.
  auto word = [&](size_t k) -> std::string { return k < w.size() ? w[k] : ""; };
  auto among = [&](const char* wanted) {
    for (size_t k = 1; k < w.size(); ++k)
      if (w[k] == wanted) return true;
    return false;
  };
  const std::string first = word(0);
  const size_t index = word(1) == "UNIQUE" ? 2 : 1;
  if (first == "CREATE" && word(index) == "INDEX" && word(index + 1) == "CONCURRENTLY")
    return "CREATE INDEX CONCURRENTLY";
  if (first == "DROP" && word(1) == "INDEX" && word(2) == "CONCURRENTLY") return "DROP INDEX CONCURRENTLY";
  // Searched at any position, since the word may also stand among options, as in REINDEX
  // (CONCURRENTLY) TABLE t; the scanner drops the parentheses but keeps the words.
  if (first == "REINDEX" && among("CONCURRENTLY")) return "REINDEX CONCURRENTLY";
  if (first == "REINDEX" && (among("DATABASE") || among("SYSTEM"))) return "REINDEX of a database";
  if (first == "VACUUM") return "VACUUM";
  if ((first == "CREATE" || first == "DROP") && (word(1) == "DATABASE" || word(1) == "TABLESPACE"))
    return first + " " + word(1);
  // word(2) is the database's name; a quoted one also fills exactly one position.
  if (first == "ALTER" && word(1) == "DATABASE" && word(3) == "SET" && word(4) == "TABLESPACE")
    return "ALTER DATABASE SET TABLESPACE";
  if (first == "ALTER" && word(1) == "SYSTEM") return "ALTER SYSTEM";
  // CLUSTER with a table name passes; only the form without one is refused.
  if (first == "CLUSTER" && (w.size() == 1 || (w.size() == 2 && word(1) == "VERBOSE"))) return "CLUSTER";
  if ((first == "CREATE" || first == "ALTER" || first == "DROP") && word(1) == "SUBSCRIPTION")
    return first + " SUBSCRIPTION";
  if (first == "DISCARD" && word(1) == "ALL") return "DISCARD ALL";
  return {};
}

}  // namespace

TextScan scanText(std::string_view text) {
  Scanner scanner(text);
  for (Statement st = scanner.next(); !st.words.empty(); st = scanner.next()) {
    if (std::string why = transactionControl(st); !why.empty()) return {why};
    if (std::string name = refusedInTransactionBlock(st); !name.empty())
      return {at(name, st) + " cannot run inside a transaction block"};
  }
  return {};
}

}  // namespace kovrin::postgres
