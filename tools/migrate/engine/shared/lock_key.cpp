/*
 * Joins name parts with separators and hashes the text to a decimal 32-bit number, without state
 * or seed, so separate processes get equal keys.
 */
#include "engine/shared/lock_key.h"

#include <zlib.h>

#include <cstdint>

namespace kovrin {

std::string lockKey(std::string_view keyText) {
  uint32_t sum = static_cast<uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(keyText.data()), static_cast<uInt>(keyText.size())));
  uint32_t key = static_cast<uint32_t>(uint64_t{sum} * 1486364155u);
  return std::to_string(key);
}

std::string postgresLockKey(std::string_view schema, std::string_view table, std::string_view database) {
  std::string text(schema);
  // Without the separator, ("a", "bc") and ("ab", "c") would give the same text.
  text += '\0';
  text += table;
  text += '\0';
  text += database;
  return lockKey(text);
}

std::string mysqlLockKey(std::string_view database, std::string_view table) {
  std::string text(database);
  text += ':';
  text += table;
  return lockKey(text);
}

}  // namespace kovrin
