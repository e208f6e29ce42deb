// Blanking a connection string's password in the process's own argument memory, as the
// database clients' command-line tools do: ps and /proc/<pid>/cmdline then show 'x'
// characters where the password was. The program keeps its own copy of the arguments.
#pragma once

namespace cli {

// Overwrites, in place and at the same length, the secrets of the connection string in
// `argument` (its password, the value of sslpassword=) with 'x' characters; an argument
// without one stays as it is.
void blankPassword(char* argument);

}  // namespace cli
