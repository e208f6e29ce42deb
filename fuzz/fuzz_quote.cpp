// The double-quoted rendering of texts in messages: any bytes in, one printable quoted
// text out that reads back to exactly the bytes that went in.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cmd/migrate/quote.h"
#include "fuzz_check.h"

namespace {

// Picks the sequence length from the rune's size, then fills each continuation byte with six bits:
// 0x20AC takes three bytes, E2 82 AC.
void appendUtf8(std::string& out, uint32_t rune) {
  if (rune < 0x80) {
    out += static_cast<char>(rune);
  } else if (rune < 0x800) {
    out += static_cast<char>(0xC0 | (rune >> 6));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else if (rune < 0x10000) {
    out += static_cast<char>(0xE0 | (rune >> 12));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (rune >> 18));
    out += static_cast<char>(0x80 | ((rune >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  }
}

// Accepts lowercase digits only, so "1f" gives 31 and "1F" gives none. Callers pass at most eight
// digits, which just fit 32 bits.
std::optional<uint32_t> hexValue(std::string_view digits) {
  uint32_t value = 0;
  for (char c : digits) {
    value <<= 4;
    if (c >= '0' && c <= '9')
      value |= static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      value |= static_cast<uint32_t>(c - 'a' + 10);
    else
      return std::nullopt;
  }
  return value;
}

// Reads a quoted text back: the escapes \" \\ \a \b \f \n \r \t \v \xNN \uNNNN \UNNNNNNNN.
std::optional<std::string> unquote(std::string_view quoted) {
  // The size test comes first because a lone quote would pass as both front and back.
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return std::nullopt;
  std::string_view body = quoted.substr(1, quoted.size() - 2);
  std::string out;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '"') return std::nullopt;
    if (body[i] != '\\') {
      out += body[i];
      continue;
    }
    // Moves on to the escape letter; a backslash that ends the body has none.
    if (++i == body.size()) return std::nullopt;
    const char e = body[i];
    // The two strings run in parallel: the letter's index in the first selects its byte in the
    // second.
    const std::string_view simple = "\"\\abfnrtv", meaning = "\"\\\a\b\f\n\r\t\v";
    if (auto k = simple.find(e); k != std::string_view::npos) {
      out += meaning[k];
      continue;
    }
    const size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
    // The last digit sits at i + digits and must lie inside the body: in \x1f that is index 3 of
    // 4, while \x1 is refused.
    if (digits == 0 || i + digits >= body.size()) return std::nullopt;
    auto value = hexValue(body.substr(i + 1, digits));
    if (!value) return std::nullopt;
    if (e == 'x')
      out += static_cast<char>(*value);
    else
      appendUtf8(out, *value);
    // Stops on the last digit, since the loop's own increment steps past it.
    i += digits;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string quoted = cli::quote(text);
  // Taken as unsigned, bytes from 0x80 up pass; as a signed char they would be negative and fail
  // the lower bound.
  for (unsigned char c : quoted) FUZZ_CHECK(c >= 0x20 && c != 0x7F, "no control characters in the quoted text");
  const auto back = unquote(quoted);
  FUZZ_CHECK(back.has_value(), "the quoted text is well formed");
  FUZZ_CHECK(*back == text, "the quoted text reads back to the original bytes");
  return 0;
}
