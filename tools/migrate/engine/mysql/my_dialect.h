// The MySQL/MariaDB dialect as the program registers it: its word, scheme, set directory,
// default version table and its own engine options. No client library: the driver is opened
// apart (engine/mysql/my_open.h).
#pragma once

#include <span>

#include "engine/mysql/my_settings.h"
#include "engine/shared/dialect.h"
#include "engine/shared/option.h"

namespace kovrin::mysql {

const Dialect& dialect();

extern const Option<Settings> noLockOption;
extern const Option<Settings> optionFileOption;
extern const Option<Settings> tlsCaOption;
extern const Option<Settings> tlsCertOption;
extern const Option<Settings> tlsKeyOption;
extern const Option<Settings> tlsInsecureSkipVerifyOption;

// In the order they are read and documented.
std::span<const Option<Settings>* const> options();

}  // namespace kovrin::mysql
