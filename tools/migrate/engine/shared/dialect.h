// What a driver tells about its dialect, apart from the driver itself: the -driver word, the
// connection-string schemes, the directory of its half of the embedded set, the default version
// table, its own engine options and how long a name its server keeps. Pure data (no database client), so that the
// session, the command layer and the documents' checks read it without linking a driver.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"
#include "engine/shared/option.h"
#include "engine/shared/text_codec.h"

namespace kovrin {

// The longest name the server keeps whole: PostgreSQL cuts a longer one to its first 63
// bytes, MySQL refuses one of more than 64 characters.
struct NameLimit {
  size_t length;
  bool inBytes;  // else in characters (UTF-8)
};

struct Dialect {
  std::string_view word;                   // the -driver word
  std::string_view title;                  // the name the documents use ("PostgreSQL")
  std::vector<std::string_view> schemes;   // the first completes a connection string without one
  std::string_view directory;              // of the embedded set
  std::string_view versionTable;           // used when the connection string names none
  std::vector<const OptionInfo*> options;  // its own options; those of every dialect are engineOptionInfos()
  // The "x-" parameters of a connection string as this dialect's preparation reads them (where
  // its query starts, how it is decoded); none when it cannot be read: the preparation then
  // reports that in its own words.
  std::vector<codec::QueryParam> (*engineParameters)(std::string_view url);
  // The refusal of a bad boolean or number given to `option`, in this dialect's words.
  Error (*badValue)(const OptionInfo& option, const Error& cause);
  // A connection string in the client's own form without a scheme (PostgreSQL's keyword/value
  // string): used as it is, never completed with a scheme. Null: the dialect has none.
  bool (*isClientForm)(std::string_view dsn) = nullptr;
  NameLimit nameLimit;
  // The names the version table's option gives among `engineParameters`, as this dialect reads
  // them before connecting: the table last, a schema before it where the dialect reads one from
  // the option; none when the option names no table, or in a form preparation refuses.
  std::vector<std::string> (*versionTableNames)(const std::vector<codec::QueryParam>& engineParameters);
};

// A connection-string parameter named "x-...": an engine option, never handed to the client.
bool isEngineParameter(std::string_view key);

// The "x-" parameters among `params`, in order.
std::vector<codec::QueryParam> engineParametersAmong(const std::vector<codec::QueryParam>& params);

}  // namespace kovrin
