// The credentials the connection string leaves out, from the MySQL client option files
// (my_option_file.h): without a password in the string, the user it leaves out and the password
// come from there, and without a password there either the client takes MYSQL_PWD.
#pragma once

#include "engine/error.h"
#include "engine/mysql/my_settings.h"
#include "engine/observer.h"

namespace kovrin::mysql {

// The files are read here once; a configuration already completed is returned as it is, so
// every connection of a run uses one reading, and its warnings reach `observer` once.
Result<ClientConfig> withOptionFileCredentials(ClientConfig config, Observer& observer);

}  // namespace kovrin::mysql
