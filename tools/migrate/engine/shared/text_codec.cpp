#include "engine/shared/text_codec.h"

#include <algorithm>
#include <charconv>

namespace kovrin::codec {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

Result<std::string> percentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0) {
        std::string bad(text.substr(i, std::min<size_t>(3, text.size() - i)));
        return Error::make("invalid URL escape \"" + bad + "\"");
      }
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::string percentEncode(std::string_view text) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

Result<std::vector<QueryParam>> parseQuery(std::string_view query) {
  std::vector<QueryParam> params;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (piece.empty()) continue;
    auto eq = piece.find('=');
    auto key = percentDecode(piece.substr(0, eq), true);
    if (!key.ok()) return key.error;
    auto value = percentDecode(eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1), true);
    if (!value.ok()) return value.error;
    params.push_back({std::move(key.value), std::move(value.value)});
  }
  return params;
}

std::string encodeQuery(std::vector<QueryParam> params) {
  std::stable_sort(params.begin(), params.end(),
                   [](const QueryParam& a, const QueryParam& b) { return a.key < b.key; });
  std::string out;
  for (const auto& p : params) {
    if (!out.empty()) out += '&';
    out += percentEncode(p.key) + "=" + percentEncode(p.value);
  }
  return out;
}

std::string firstValue(const std::vector<QueryParam>& params, std::string_view key) {
  for (const auto& p : params)
    if (p.key == key) return p.value;
  return {};
}

std::optional<bool> boolWord(std::string_view text) {
  static const std::string_view on[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const std::string_view off[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (auto w : on)
    if (text == w) return true;
  for (auto w : off)
    if (text == w) return false;
  return std::nullopt;
}

Result<bool> parseBool(std::string_view text) {
  if (auto value = boolWord(text)) return *value;
  return Error::make("parsing \"" + std::string(text) + "\" as a boolean: invalid syntax");
}

IntReading readInt(std::string_view text, int64_t& value) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return IntReading::invalidSyntax;
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (ec != std::errc() || end != digits.data() + digits.size() || magnitude > limit) return IntReading::outOfRange;
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return IntReading::ok;
}

Result<int64_t> parseInt(std::string_view text) {
  int64_t value = 0;
  switch (readInt(text, value)) {
    case IntReading::ok:
      return value;
    case IntReading::invalidSyntax:
      return Error::make("parsing \"" + std::string(text) + "\" as an integer: invalid syntax");
    case IntReading::outOfRange:
      break;
  }
  return Error::make("parsing \"" + std::string(text) + "\" as an integer: value out of range");
}

Result<int64_t> parseOptionInt(std::string_view text) {
  if (text.size() > 1 && text[0] == ' ' && text[1] != ' ' && text[1] != '+' && text[1] != '-')
    return parseInt("+" + std::string(text.substr(1)));
  return parseInt(text);
}

}  // namespace kovrin::codec
