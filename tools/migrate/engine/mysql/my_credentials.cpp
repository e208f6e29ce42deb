#include "engine/mysql/my_credentials.h"

#include "engine/mysql/my_option_file.h"

namespace kovrin::mysql {

Result<Credentials> loginCredentials(const ClientConfig& c) {
  Credentials out{c.user, c.password, true};
  if (!c.password.empty()) return out;
  auto files = readOptionFiles(defaultOptionFiles(), c.optionFile);
  if (!files.ok()) return files.error;
  if (out.user.empty() && files.value.user) out.user = *files.value.user;
  if (files.value.password) {
    out.password = *files.value.password;
  } else {
    out.passwordGiven = false;
  }
  return out;
}

}  // namespace kovrin::mysql
