// The user and password a connection logs in with: those of the connection string, or, when it
// gives no password, those of the MySQL client option files (my_option_file.h).
#pragma once

#include <string>

#include "engine/error.h"
#include "engine/mysql/my_settings.h"

namespace kovrin::mysql {

struct Credentials {
  std::string user;
  std::string password;
  bool passwordGiven = true;  // false: none found, the client may take MYSQL_PWD
};

// A connection string without a password takes the user it leaves out and the password from
// the option files; without a password there either, the client reads MYSQL_PWD.
Result<Credentials> loginCredentials(const ClientConfig& config);

}  // namespace kovrin::mysql
