// The PostgreSQL dialect as the program registers it: its word, schemes, set directory, default
// version table and its own engine options. No client library: the driver is opened apart
// (engine/postgres/pg_open.h).
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "engine/postgres/pg_settings.h"
#include "engine/shared/dialect.h"
#include "engine/shared/option.h"
#include "engine/shared/text_codec.h"

namespace kovrin::postgres {

const Dialect& dialect();

extern const Option<Settings> migrationsTableQuotedOption;
extern const Option<Settings> multiStatementOption;
extern const Option<Settings> multiStatementMaxSizeOption;
extern const Option<Settings> poolerOption;

// In the order they are read and documented.
std::span<const Option<Settings>* const> options();

// A URL's query (the text after its '?') as the URL facility reads it: pairs that cannot be
// decoded are dropped (preparation refuses a string that holds one before it reads the query).
std::vector<codec::QueryParam> queryParameters(std::string_view rawQuery);

}  // namespace kovrin::postgres
