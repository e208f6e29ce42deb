// What a migration text holds that keeps it from running inside a transaction the driver wraps
// around it, and so from being tried again after a lock wait: statements that control the
// transaction themselves (BEGIN, COMMIT, SAVEPOINT, ..., a procedure call, a DO block that
// commits) and statements the server refuses inside a transaction block (CREATE INDEX
// CONCURRENTLY, VACUUM, ...). The text is read as the server reads it: statements end at a ";"
// outside quotes, comments, dollar-quoted bodies and parentheses.
#pragma once

#include <string>
#include <string_view>

namespace kovrin::postgres {

struct TextScan {
  // Why the text must run as it is, without a transaction of the driver's around it: "it
  // carries its own transaction control (BEGIN in line 19)", "CREATE INDEX CONCURRENTLY in line
  // 3 cannot run inside a transaction block". Empty: nothing keeps it.
  std::string runsAsItIs;
};

TextScan scanText(std::string_view text);

}  // namespace kovrin::postgres
