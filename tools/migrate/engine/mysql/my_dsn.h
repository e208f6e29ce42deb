// The MySQL client's connection-string form:
//   [user[:password]@][protocol[(address)]]/database[?param=value&...]
// User and password end at the last '@' that is followed by a protocol part
// (tcp, tcp6, unix or none), so passwords may hold '@', '/', ':' and '?'.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"
#include "engine/shared/text_codec.h"

namespace kovrin::mysql {

struct Dsn {
  std::string user;      // as written (still escaped)
  std::string password;  // as written (still escaped)
  std::string protocol;  // "tcp" or "unix"
  std::string address;   // "host:port" or a socket path
  std::string database;
  std::vector<codec::QueryParam> params;  // values unescaped, in written order
};

// Failure texts never contain the password.
Result<Dsn> parseDsn(std::string_view dsn);

}  // namespace kovrin::mysql
