// Down files that undo their up files: after up and down, the schema (and the settings
// store) is what it was before up. Each version from 2116 on whose down file is meant to
// reverse it is checked in turn, which covers column, index, table, setting and type
// changes, guarded and unguarded.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "support/embedded_set.h"
#include "support/stepper.h"
#include "support/test_db.h"

namespace kovrin::testing {
namespace {

// 2117's down file inserts its row again and 2124's is empty: they undo nothing.
const std::set<int64_t> kReversible = {2116, 2118, 2119, 2120, 2121, 2122, 2123,
                                       2125, 2126, 2127, 2128, 2129, 2130, 2131};

std::string state(const ScratchDatabase& db) {
  std::string s = db.schemaSnapshot();
  // The trigram extension stays installed on purpose when 2127 is rolled back.
  s = std::regex_replace(s, std::regex("extension pg_trgm [^\n]*\n"), "");
  const char* settings = db.dialect() == Dialect::postgres ? "SELECT category, key, value FROM \"system\" ORDER BY id"
                                                           : "SELECT category, `key`, value FROM `system` ORDER BY id";
  for (auto& r : db.query(settings))
    s += "setting " + r[0].value_or("") + "." + r[1].value_or("") + "=" + r[2].value_or("") + "\n";
  return s;
}

class LateDownUndoesUp : public ::testing::TestWithParam<Dialect> {};

TEST_P(LateDownUndoesUp, EachReversibleVersionComesBackToTheSchemaBeforeIt) {
  ScratchDatabase db(GetParam());
  Stepper steps(db);
  steps.upTo(2115);
  for (const int64_t v : embeddedVersions()) {
    if (v <= 2115) continue;
    SCOPED_TRACE("version " + std::to_string(v));
    const std::string before = state(db);
    auto e = steps.step(1);
    ASSERT_FALSE(e) << e.text();
    ASSERT_EQ(steps.mark(), (VersionMark{v, false}));
    if (!kReversible.count(v)) continue;
    const std::string applied = state(db);
    if (v != 2125 && !(v == 2131 && GetParam() == Dialect::mysql)) {
      EXPECT_NE(applied, before) << "up changed nothing";
    }
    e = steps.step(-1);
    ASSERT_FALSE(e) << e.text();
    EXPECT_EQ(state(db), before);
    if (v == 2127 && GetParam() == Dialect::postgres) {
      EXPECT_EQ(db.scalar("SELECT count(*) FROM pg_extension WHERE extname = 'pg_trgm'"), "1");
    }
    e = steps.step(1);
    ASSERT_FALSE(e) << e.text();
  }
}

INSTANTIATE_TEST_SUITE_P(Dialects, LateDownUndoesUp, ::testing::Values(Dialect::postgres, Dialect::mysql),
                         [](const auto& info) { return std::string(dialectName(info.param)); });

}  // namespace
}  // namespace kovrin::testing
