// The names of migration files, as the engine and the embedded set read them.
#pragma once

#include <regex>

namespace kovrin {

// The engine's rule: <digits>_<title>.up.<ext> or .down.<ext>, any title, any extension.
// Groups: 1 version digits, 2 title, 3 direction ("up" or "down"), 4 extension.
const std::regex& migrationFileName();

// The embedded set's stricter rule: a title without dots and the .sql extension.
// Groups: 1 version digits, 2 direction ("up" or "down").
const std::regex& sqlMigrationFileName();

}  // namespace kovrin
