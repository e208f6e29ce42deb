// PostgreSQL's keyword/value connection strings (host=db port=5432 dbname=kovrin user=app), the
// form psql and libpq's documentation show, read as libpq reads them but without the client
// library: the session looks for misspelt engine options in them before any driver opens, and
// the driver hands the client the string without its engine options. Pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"
#include "engine/shared/text_codec.h"

namespace kovrin::postgres {

// A string in keyword/value form rather than a URL: after blanks it begins with a keyword
// (letters, digits, '_' and '-', as every keyword of the client) and '=', blanks allowed
// before the '='. A URL, also one without its scheme ("app:pw@db:5432/kovrin?sslmode=disable"),
// never does.
bool isKeywordValue(std::string_view text);

struct KeywordValue {
  std::vector<codec::QueryParam> client;  // the client's keywords with their values, in order
  std::vector<codec::QueryParam> engine;  // the engine options (keywords "x-..."), in order
  std::string conninfo;                   // `client` written again for the client, every value quoted
};

// Splits a keyword/value string by libpq's grammar: blanks separate the pairs and may surround
// the '='; a value is either a word up to the next blank, or written in single quotes; in both a
// backslash takes the next character as it is. Of a keyword given twice the client takes the
// last value. Keywords are words of letters, digits, '_' and '-' (the client refuses others).
// Failures name the place (character N, counted from 1) and never a value, which may be a password.
Result<KeywordValue> parseKeywordValue(std::string_view text);

}  // namespace kovrin::postgres
