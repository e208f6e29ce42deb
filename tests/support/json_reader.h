// A small strict JSON reader for tests that check the program's -format=json documents field by
// field. Header-only, so that the unit tests and the server tests both use it. A document that
// is not exactly one JSON value (trailing text, a bad escape, a number with a leading zero, a
// control character inside a string) throws std::runtime_error naming the place.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace kovrin::testing {

// One parsed value, with kind_ telling which of the other fields count. Strings and numbers share
// text_. Arrays and objects both keep their children in items_; an object also has the names in
// keys_, in the same order, and members_ to find a child's position by name. A default-made value
// is null, and parse is the way to get any other. Accessors throw when asked for a kind the value
// does not have.
class JsonValue {
 public:
  enum class Kind { null, boolean, number, string, array, object };

  Kind kind() const { return kind_; }
  bool isNull() const { return kind_ == Kind::null; }

  // The comma runs the kind check first and then yields the field.
  bool boolean() const { return expect(Kind::boolean), on_; }
  // The number as written; integer() reads it as a signed 64-bit integer.
  const std::string& numberText() const { return expect(Kind::number), text_; }
  int64_t integer() const {
    expect(Kind::number);
    size_t used = 0;
    // stoll stops at the first character it cannot use, so 1.5 and 1e3 both stop after one
    // character and are refused below. A number beyond 64 bits throws std::out_of_range, which is
    // not a runtime_error.
    const int64_t value = std::stoll(text_, &used);
    if (used != text_.size()) throw std::runtime_error("not an integer: " + text_);
    return value;
  }
  const std::string& string() const { return expect(Kind::string), text_; }

  const std::vector<JsonValue>& items() const { return expect(Kind::array), items_; }
  // Counts members or items; other kinds throw through items().
  size_t size() const { return kind_ == Kind::object ? keys_.size() : items().size(); }
  const JsonValue& operator[](size_t index) const {
    // Going through items() refuses objects, although their children lie in items_ too.
    if (index >= items().size()) throw std::runtime_error("no item " + std::to_string(index));
    return items_[index];
  }

  // The object's member names, in document order.
  const std::vector<std::string>& keys() const { return expect(Kind::object), keys_; }
  bool has(const std::string& key) const { return expect(Kind::object), members_.count(key) != 0; }
  const JsonValue& at(const std::string& key) const {
    expect(Kind::object);
    auto it = members_.find(key);
    if (it == members_.end()) throw std::runtime_error("no member " + key);
    return items_[it->second];
  }

  // All the helpers share the cursor at by reference, and each leaves it just behind what it
  // consumed. Blanks may follow the value, but nothing else.
  static JsonValue parse(const std::string& text) {
    size_t at = 0;
    JsonValue value = parseValue(text, at, 0);
    skipBlanks(text, at);
    if (at != text.size()) fail(text, at, "text after the document");
    return value;
  }

 private:
  void expect(Kind kind) const {
    if (kind_ != kind) throw std::runtime_error("a JSON value of another kind");
  }

  // Callers keep at no greater than the text's size, which substr requires; at the very end the
  // excerpt is simply empty.
  [[noreturn]] static void fail(const std::string& text, size_t at, const std::string& what) {
    throw std::runtime_error("JSON: " + what + " at byte " + std::to_string(at) + ": " + text.substr(at, 40));
  }

  static void skipBlanks(const std::string& text, size_t& at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
  }

  // Takes a whole code point, so surrogate pairs must be joined beforehand. For example, U+00E9
  // takes the two-byte branch and gives C3 A9.
  static void appendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  static uint32_t hex4(const std::string& text, size_t& at) {
    // Checked up front so that the loop can read four characters without testing for the end.
    if (at + 4 > text.size()) fail(text, at, "a short \\u escape");
    uint32_t code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text[at++];
      code <<= 4;
      if (c >= '0' && c <= '9')
        code |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        code |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        code |= static_cast<uint32_t>(c - 'A' + 10);
      else
        fail(text, at - 1, "a bad \\u escape");
    }
    return code;
  }

  // Expects the cursor on the opening quote and leaves it behind the closing one. The result is
  // the decoded text; bytes from 0x80 up are copied unchanged.
  static std::string parseString(const std::string& text, size_t& at) {
    if (at >= text.size() || text[at] != '"') fail(text, at, "no string");
    ++at;
    std::string out;
    while (true) {
      if (at >= text.size()) fail(text, at, "an unterminated string");
      const char c = text[at++];
      if (c == '"') return out;
      // Without the cast, bytes of UTF-8 sequences would be negative where char is signed and
      // would count as control characters.
      if (static_cast<unsigned char>(c) < 0x20) fail(text, at - 1, "a control character in a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at >= text.size()) fail(text, at, "an unterminated escape");
      const char e = text[at++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          uint32_t code = hex4(text, at);
          // A high surrogate is only half a character, so the low half must follow at once as
          // another escape. D83D with DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          if (code >= 0xD800 && code <= 0xDBFF) {
            if (text.compare(at, 2, "\\u") != 0) fail(text, at, "a lone surrogate");
            at += 2;
            const uint32_t low = hex4(text, at);
            if (low < 0xDC00 || low > 0xDFFF) fail(text, at, "a bad surrogate pair");
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          } else if (code >= 0xDC00 && code <= 0xDFFF) {
            fail(text, at, "a lone surrogate");
          }
          appendUtf8(out, code);
          break;
        }
        default:
          fail(text, at - 1, "a bad escape");
      }
    }
  }

  // Chooses by the first character and calls itself for children. Whatever is not a container,
  // string or literal word is tried as a number, so stray characters end as "no value".
  static JsonValue parseValue(const std::string& text, size_t& at, int depth) {
    // Bounds the recursion, and with it the stack: a value inside 64 containers is read, one
    // inside 65 is refused.
    if (depth > 64) fail(text, at, "nesting too deep");
    skipBlanks(text, at);
    if (at >= text.size()) fail(text, at, "no value");
    JsonValue value;
    const char c = text[at];
    if (c == '{' || c == '[') {
      const bool object = c == '{';
      value.kind_ = object ? Kind::object : Kind::array;
      ++at;
      skipBlanks(text, at);
      // An empty container is settled before the loop. Inside the loop a member must follow each
      // comma, so [1,] fails.
      if (at < text.size() && text[at] == (object ? '}' : ']')) {
        ++at;
        return value;
      }
      while (true) {
        skipBlanks(text, at);
        if (object) {
          std::string key = parseString(text, at);
          skipBlanks(text, at);
          if (at >= text.size() || text[at] != ':') fail(text, at, "no ':'");
          ++at;
          if (value.members_.count(key)) fail(text, at, "a member given twice: " + key);
          // Stored before the child is appended, so the current size is exactly the index the
          // child will get.
          value.members_[key] = value.items_.size();
          value.keys_.push_back(key);
        }
        value.items_.push_back(parseValue(text, at, depth + 1));
        skipBlanks(text, at);
        if (at < text.size() && text[at] == ',') {
          ++at;
          continue;
        }
        if (at < text.size() && text[at] == (object ? '}' : ']')) {
          ++at;
          return value;
        }
        fail(text, at, object ? "no ',' or '}'" : "no ',' or ']'");
      }
    }
    if (c == '"') {
      value.kind_ = Kind::string;
      value.text_ = parseString(text, at);
      return value;
    }
    // Only the beginning is compared. For truex this returns true and leaves the x, which the
    // caller then refuses.
    for (const auto& [word, kind, on] : {std::tuple<const char*, Kind, bool>{"true", Kind::boolean, true},
                                         {"false", Kind::boolean, false},
                                         {"null", Kind::null, false}}) {
      if (text.compare(at, std::string(word).size(), word) == 0) {
        at += std::string(word).size();
        value.kind_ = kind;
        value.on_ = on;
        return value;
      }
    }
    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    const size_t start = at;
    auto digits = [&] {
      const size_t from = at;
      while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
      return at - from;
    };
    if (at < text.size() && text[at] == '-') ++at;
    // A leading zero stands alone: for 012 the number ends after 0, and the caller fails on the
    // remaining 12.
    if (at < text.size() && text[at] == '0')
      ++at;
    else if (digits() == 0)
      fail(text, start, "no value");
    if (at < text.size() && text[at] == '.') {
      ++at;
      if (digits() == 0) fail(text, at, "no digits after '.'");
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
      ++at;
      if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
      if (digits() == 0) fail(text, at, "no exponent digits");
    }
    value.kind_ = Kind::number;
    // Kept as written, so 1.0 and 1 stay distinct and no precision is lost.
    value.text_ = text.substr(start, at - start);
    return value;
  }

  Kind kind_ = Kind::null;
  bool on_ = false;
  std::string text_;
  std::vector<std::string> keys_;
  // Holds positions rather than pointers, so it stays valid when items_ grows or the value is
  // copied.
  std::map<std::string, size_t> members_;
  std::vector<JsonValue> items_;
};

}  // namespace kovrin::testing
