/*
 * Builds a JSON value as a tree in memory and writes it as indented text. dump() starts write() at
 * depth 0, and write() calls itself one level deeper for each item. An object's names in keys_ and
 * values in items_ share positions, so both must grow together; set() is for objects and push()
 * for arrays, as neither checks the kind.
 */
#include "cmd/migrate/json.h"

#include <cstdio>

#include "cmd/migrate/quote.h"

namespace cli {

Json Json::object() {
  Json value;
  value.kind_ = Kind::object;
  return value;
}

Json Json::array() {
  Json value;
  value.kind_ = Kind::array;
  return value;
}

Json& Json::set(const std::string& key, Json value) {
  for (size_t i = 0; i < keys_.size(); ++i)
    if (keys_[i] == key) {
      items_[i] = std::move(value);
      return *this;
    }
  keys_.push_back(key);
  items_.push_back(std::move(value));
  return *this;
}

Json& Json::push(Json value) {
  items_.push_back(std::move(value));
  return *this;
}

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    // Unsigned, or bytes from 0x80 up could be negative and pass for control characters below.
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else if (char32_t rune = 0; const size_t length = decodeUtf8(text, i, rune)) {
          // A whole sequence is copied, ASCII included with length 1; `continue` skips the
          // one-byte step below.
          out.append(text.substr(i, length));
          i += length;
          continue;
        } else {
          out += "\\ufffd";
        }
    }
    ++i;
  }
  return out + "\"";
}

void Json::write(std::string& out, int depth) const {
  // Items sit one level deeper than the closing bracket: at depth 1, four blanks against two.
  const std::string indent(static_cast<size_t>(depth + 1) * 2, ' ');
  switch (kind_) {
    case Kind::null:
      out += "null";
      return;
    case Kind::boolean:
      out += on_ ? "true" : "false";
      return;
    case Kind::integer:
      out += std::to_string(integer_);
      return;
    case Kind::unsignedInteger:
      out += std::to_string(unsigned_);
      return;
    case Kind::text:
      out += jsonString(text_);
      return;
    case Kind::array:
    case Kind::object:
      break;
  }
  const bool isObject = kind_ == Kind::object;
  if (items_.empty()) {
    out += isObject ? "{}" : "[]";
    return;
  }
  out += isObject ? "{\n" : "[\n";
  for (size_t i = 0; i < items_.size(); ++i) {
    out += indent;
    if (isObject) out += jsonString(keys_[i]) + ": ";
    items_[i].write(out, depth + 1);
    // JSON allows no comma after the last item.
    out += i + 1 < items_.size() ? ",\n" : "\n";
  }
  out += std::string(static_cast<size_t>(depth) * 2, ' ') + (isObject ? "}" : "]");
}

std::string Json::dump() const {
  std::string out;
  write(out, 0);
  return out + "\n";
}

}  // namespace cli
