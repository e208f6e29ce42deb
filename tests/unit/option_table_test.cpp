// The engine options as README.md and the manual page show them are generated from the drivers'
// declarations: this test renders them and compares with the marked part of each document. On a
// difference it prints the text to paste between the markers.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "engine/shared/engine_options.h"
#include "unit_dialects.h"

namespace {

struct Entry {
  const kovrin::OptionInfo* option;
  std::string dialect;  // "both", or the dialect's title
};

// Those of every dialect first, then each dialect's own, in registration order.
std::vector<Entry> entries(const migrate::Dialects& dialects) {
  std::vector<Entry> all;
  for (const kovrin::OptionInfo* option : kovrin::engineOptionInfos()) all.push_back({option, "both"});
  for (const migrate::RegisteredDialect& dialect : dialects.all())
    for (const kovrin::OptionInfo* option : dialect.description->options)
      all.push_back({option, std::string(dialect.description->title)});
  return all;
}

std::string readmeTable(const migrate::Dialects& dialects) {
  std::string table = "| Option | Dialect | Default | Meaning |\n|---|---|---|---|\n";
  for (const Entry& e : entries(dialects))
    table += "| `" + std::string(e.option->name) + "` | " + e.dialect + " | " + std::string(e.option->byDefault) +
             " | " + std::string(e.option->meaning) + " |\n";
  return table;
}

// Roff: `names` in bold with their minus signs and backslashes escaped.
std::string roff(std::string_view text) {
  std::string out;
  bool bold = false;
  for (char c : text) {
    if (c == '`') {
      out += bold ? "\\fR" : "\\fB";
      bold = !bold;
    } else if (c == '\\') {
      out += "\\e";
    } else if (c == '-' && bold) {
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

std::string manEntries(const migrate::Dialects& dialects) {
  std::string entriesText;
  for (const Entry& e : entries(dialects)) {
    const std::string who = e.dialect == "both" ? "Both dialects" : e.dialect;
    std::string name;
    for (char c : e.option->name) name += c == '-' ? std::string("\\-") : std::string(1, c);
    entriesText += ".TP\n.BI " + name + "= " + std::string(e.option->placeholder) + "\n" + who + ": " +
                   roff(e.option->meaning) + ".\nDefault: " + roff(e.option->byDefault) + ".\n";
  }
  return entriesText;
}

// The text between the line holding `begin` and the line holding `end`.
std::string between(const std::string& path, const std::string& begin, const std::string& end) {
  std::ifstream in(path);
  std::stringstream whole;
  whole << in.rdbuf();
  const std::string text = whole.str();
  const auto from = text.find(begin);
  if (from == std::string::npos) return "(no line with \"" + begin + "\" in " + path + ")";
  const auto start = text.find('\n', from) + 1;
  const auto stop = text.find(end, start);
  if (stop == std::string::npos) return "(no line with \"" + end + "\" in " + path + ")";
  return text.substr(start, text.rfind('\n', stop) + 1 - start);
}

const std::string kSource = std::string(KOVRIN_TEST_SOURCE_DIR) + "/..";

TEST(OptionTable, ReadmeShowsTheDeclaredOptions) {
  const std::string expected = readmeTable(unit::dialects());
  EXPECT_EQ(between(kSource + "/README.md", "<!-- engine options: generated", "<!-- end of engine options"), expected)
      << "README.md, between the markers:\n"
      << expected;
}

TEST(OptionTable, ManualPageShowsTheDeclaredOptions) {
  const std::string expected = manEntries(unit::dialects());
  EXPECT_EQ(
      between(kSource + "/man/kovrin-migrate.1", ".\\\" engine options: generated", ".\\\" end of engine options"),
      expected)
      << "man/kovrin-migrate.1, between the markers:\n"
      << expected;
}

// What the refusal of an unknown option lists is every declared name, each once.
TEST(OptionTable, EveryDeclaredNameIsKnownOnce) {
  std::vector<std::string> declared;
  for (const Entry& e : entries(unit::dialects())) declared.emplace_back(e.option->name);
  std::sort(declared.begin(), declared.end());
  EXPECT_EQ(declared, unit::dialects().knownOptions());
}

}  // namespace
