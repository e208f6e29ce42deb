// The embedded texts that README.md names under traffic-safe steps, read from the set itself:
// the PostgreSQL texts that run as they are, and the MySQL texts whose first statement is a SET
// of variables, which never waits for a table lock, so that a lock wait they give up is never
// the first statement's and the step is not tried again.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>

#include "engine/postgres/pg_text_scan.h"
#include "migrate/embedded_files.h"

#ifndef KOVRIN_TEST_SOURCE_DIR
#define KOVRIN_TEST_SOURCE_DIR "tests"
#endif

namespace {

std::string readmeBetween(const std::string& start, const std::string& end) {
  const std::string path = std::string(KOVRIN_TEST_SOURCE_DIR) + "/../README.md";
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  const auto from = text.find('\n', text.find(start));
  const auto to = text.find(end);
  if (from == std::string::npos || to == std::string::npos || to < from) return "(markers not found in " + path + ")";
  return text.substr(from + 1, to - from - 1);
}

// The first word of a MySQL text, past blanks and comments, in upper case.
std::string firstWord(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    if (std::isspace(static_cast<unsigned char>(text[i]))) {
      ++i;
    } else if (text[i] == '#' || text.compare(i, 3, "-- ") == 0) {
      i = text.find('\n', i);
      if (i == std::string_view::npos) return "";
    } else if (text.compare(i, 2, "/*") == 0) {
      i = text.find("*/", i + 2);
      if (i == std::string_view::npos) return "";
      i += 2;
    } else {
      break;
    }
  }
  std::string word;
  for (; i < text.size() && std::isalpha(static_cast<unsigned char>(text[i])); ++i)
    word += static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
  return word;
}

std::string fileName(std::string_view path) { return std::string(path.substr(path.rfind('/') + 1)); }

TEST(TrafficSafeTexts, ReadmeListsTheEmbeddedPostgresTextsThatRunAsTheyAre) {
  std::string list;
  for (const migrate::EmbeddedFile& file : migrate::embeddedFiles()) {
    if (file.path.rfind("sql/postgres/", 0) != 0) continue;
    const std::string why = kovrin::postgres::scanText(file.text).runsAsItIs;
    if (!why.empty()) list += "- `" + fileName(file.path) + "`: " + why + "\n";
  }
  EXPECT_EQ(readmeBetween("<!-- texts that run as they are", "<!-- end of texts that run as they are"), list)
      << "paste between the markers in README.md:\n"
      << list;
}

TEST(TrafficSafeTexts, ReadmeListsTheEmbeddedMysqlTextsThatOpenWithASet) {
  std::string list;
  for (const migrate::EmbeddedFile& file : migrate::embeddedFiles())
    if (file.path.rfind("sql/mysql/", 0) == 0 && firstWord(file.text) == "SET")
      list += (list.empty() ? "" : ", ") + std::string("`") + fileName(file.path) + "`";
  list += "\n";
  EXPECT_EQ(readmeBetween("<!-- MySQL texts that open with a SET", "<!-- end of MySQL texts that open with a SET"),
            list)
      << "paste between the markers in README.md:\n"
      << list;
}

}  // namespace
