// The MySQL client option files, read for the credentials a connection string leaves
// out: the files the MariaDB and MySQL command-line clients read (/etc/my.cnf,
// /etc/mysql/my.cnf, ~/.my.cnf), then a file the connection string names, each later
// value winning. Only the groups [client], [client-server] and [client-mariadb], and
// in them only `user` and `password`, are taken. Group names match in any letter case.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/error.h"

namespace kovrin::mysql {

struct OptionFileCredentials {
  std::optional<std::string> user;
  std::optional<std::string> password;
  // For the operator, each once: a world-writable file that was ignored, an include loop,
  // an include beyond the recursion limit.
  std::vector<std::string> warnings;
};

// The default files in the order they are read; ~/.my.cnf from $HOME.
std::vector<std::string> defaultOptionFiles();

// Reads `files` in order (a missing one is skipped, a world-writable one ignored, as the
// clients do), then `namedFile` when not empty, which must exist and be readable.
// !include and !includedir are followed, ten levels deep as by the clients; a file
// already read is not included again.
Result<OptionFileCredentials> readOptionFiles(const std::vector<std::string>& files, const std::string& namedFile);

}  // namespace kovrin::mysql
