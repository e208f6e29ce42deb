// JSON documents for -format=json: a value built in memory, written indented with two blanks
// and one value per line, members in the order they were set. Texts that are not UTF-8 (a
// name the server reported, say) are written with U+FFFD in place of each bad byte, so the
// document is always valid JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

class Json {
 public:
  Json() = default;                                                           // null
  Json(std::nullptr_t) {}                                                     // NOLINT: implicit by design
  Json(bool on) : kind_(Kind::boolean), on_(on) {}                            // NOLINT
  Json(int64_t number) : kind_(Kind::integer), integer_(number) {}            // NOLINT
  Json(uint64_t number) : kind_(Kind::unsignedInteger), unsigned_(number) {}  // NOLINT
  Json(int number) : Json(static_cast<int64_t>(number)) {}                    // NOLINT
  Json(std::string text) : kind_(Kind::text), text_(std::move(text)) {}       // NOLINT
  Json(std::string_view text) : Json(std::string(text)) {}                    // NOLINT
  Json(const char* text) : Json(std::string(text)) {}                         // NOLINT

  static Json object();
  static Json array();

  // An object's member (set again: replaced in its place); an array's next item.
  Json& set(const std::string& key, Json value);
  Json& push(Json value);

  // The document: the value and a line break.
  std::string dump() const;

 private:
  enum class Kind { null, boolean, integer, unsignedInteger, text, array, object };
  void write(std::string& out, int depth) const;

  Kind kind_ = Kind::null;
  bool on_ = false;
  int64_t integer_ = 0;
  uint64_t unsigned_ = 0;
  std::string text_;
  std::vector<std::string> keys_;  // an object's, beside its items
  std::vector<Json> items_;
};

// `text` as a JSON string literal, quotes included.
std::string jsonString(std::string_view text);

}  // namespace cli
