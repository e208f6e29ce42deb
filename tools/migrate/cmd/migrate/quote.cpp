/*
 * Renders a text in double quotes for messages. It is decoded one UTF-8 sequence at a time, and
 * each character is copied, given a short escape or written as its number in hex. A byte that
 * starts no valid sequence is escaped alone, and decoding resumes at the next byte, so damaged
 * input is still shown in full.
 */
#include "cmd/migrate/quote.h"

#include <cstdint>
#include <cstdio>

#include "engine/shared/redact.h"

namespace cli {

// Precondition: i is below text.size(), as the first byte is read without a check. When 0 is
// returned, `rune` may hold a partial value and must not be used.
size_t decodeUtf8(std::string_view text, size_t i, char32_t& rune) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char b0 = byte(0);
  size_t length = 0;
  char32_t min = 0;
  if (b0 < 0x80) {
    rune = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    // The lead byte gives the length and the top bits, and min is the smallest value that needs
    // this length. For C3 A9 the lead leaves 3, and the loop below makes (3 << 6) | 0x29 = 0xE9.
    length = 2, rune = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, rune = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, rune = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // Must come before the loop, which reads the following bytes without checking the end.
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return 0;
    rune = (rune << 6) | (byte(k) & 0x3F);
  }
  // C0 AF decodes to 0x2F, which is below the minimum of 0x80, and so is refused as overlong.
  if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return 0;
  return length;
}

namespace {

// Graphic characters and the ASCII blank print as they are; controls, other spaces,
// invisible format characters, private-use and non-characters are escaped.
bool printable(char32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r < 0x7F) return true;
  if (r <= 0x9F) return false;  // C1 controls
  struct Range {
    char32_t from, to;
  };
  static constexpr Range hidden[] = {{0x00A0, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
                                     {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x1680, 0x1680},   {0x180E, 0x180E},
                                     {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x2064},   {0x2066, 0x206F},
                                     {0x3000, 0x3000},   {0xD800, 0xF8FF},   {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},
                                     {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x1D173, 0x1D17A}, {0xE0001, 0xE007F},
                                     {0xF0000, 0x10FFFF}};
  for (const Range& range : hidden)
    if (r >= range.from && r <= range.to) return false;
  // The mask ignores the lowest bit and the plane: 0x1FFFE and 0x1FFFF both leave 0xFFFE.
  return (r & 0xFFFE) != 0xFFFE;  // U+xxFFFE and U+xxFFFF are non-characters
}

void appendHex(std::string& out, const char* prefix, uint32_t value, int digits) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%s%0*x", prefix, digits, value);
  out += buffer;
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    char32_t rune = 0;
    const size_t length = decodeUtf8(text, i, rune);
    if (length == 0) {
      // The cast keeps a byte such as FF from being sign-extended where char is signed; it prints
      // as \xff.
      appendHex(out, "\\x", static_cast<unsigned char>(text[i]), 2);
      ++i;
      continue;
    }
    switch (rune) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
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
      case '\v':
        out += "\\v";
        break;
      default:
        if (printable(rune))
          out.append(text.substr(i, length));
        else if (rune < 0x80)
          appendHex(out, "\\x", rune, 2);
        else if (rune < 0x10000)
          appendHex(out, "\\u", rune, 4);
        else
          appendHex(out, "\\U", rune, 8);
    }
    i += length;
  }
  out += "\"";
  return out;
}

std::string quoteArgument(std::string_view text) { return quote(kovrin::redactSecrets(text)); }

}  // namespace cli
