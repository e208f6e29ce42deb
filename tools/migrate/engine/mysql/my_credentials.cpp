/*
 * Completes the credentials in a fixed order: a password already present skips the files, and a
 * user already present wins over theirs.
 */
#include "engine/mysql/my_credentials.h"

#include "engine/mysql/my_option_file.h"

namespace kovrin::mysql {

Result<ClientConfig> withOptionFileCredentials(ClientConfig c, Observer& observer) {
  if (c.credentialsComplete) return c;
  c.credentialsComplete = true;
  if (!c.password.empty()) return c;
  auto files = readOptionFiles(defaultOptionFiles(), c.optionFile);
  if (!files.ok()) return files.error;
  for (const std::string& warning : files.value.warnings) observer.notice(warning);
  if (c.user.empty() && files.value.user) c.user = *files.value.user;
  // A password found, even an empty one, leaves passwordGiven as it was.
  if (files.value.password)
    c.password = *files.value.password;
  else
    c.passwordGiven = false;
  return c;
}

}  // namespace kovrin::mysql
